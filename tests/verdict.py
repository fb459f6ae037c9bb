"""The one line a failed check of the search preset leaves for the verdict
printed after CTest's summary (show_verdicts.cmake): CTest's own report of
a failure is long, and the learner needs its first line."""
import os


def leave(words):
    """Writes words to the file SEARCH_VERDICT names, where it is set."""
    path = os.environ.get("SEARCH_VERDICT")
    if path:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(words + "\n")
