#!/usr/bin/env python3
"""ESLint's recommended rules on the explainer's pages' scripts:
script_lint.py NPM_FOLDER HTML...

Each HTML file is a page, or a part that a page takes in where a line of
its own says @NAME@ (code_panel.html for @CODE_PANEL@, page_script.js for
@PAGE_SCRIPT@, as the explainer puts it in): a part is checked inside each page that takes it, since it
defines what the page's script calls, and not alone. The scripts of a
page, its parts' in their places, are one script as the browser runs them,
in the browser's globals; a finding is told at its HTML file and line.
Script elements with a type (the run's JSON) are data, not script.
ESLint comes from npm, pinned in NPM_FOLDER (.ci/run); where it is not
there this is skipped (77), unless under CI.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

CONFIG = """import js from %s;
import globals from %s;
export default [js.configs.recommended, {
  languageOptions: {sourceType: "script", ecmaVersion: 2022, globals: globals.browser},
  linterOptions: {reportUnusedDisableDirectives: "error"},
}];
"""
PART = re.compile(r"^\s*@([A-Z_]+)@\s*$")


def expand(path, parts, seen=()):
    """The page's lines with each part's in its place, each line with the
    file and line it comes from."""
    lines = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file.read().splitlines(), 1):
            match = PART.match(line)
            part = parts.get(match.group(1).lower()) if match else None
            if part and part not in seen:
                lines.extend(expand(part, parts, seen + (path,)))
            else:
                lines.append((line, path, number))
    return lines


def scripts(lines):
    """The script's lines, blank outside script elements, so that a
    finding's line is the page's own."""
    out, inside = [], False
    for line, _, _ in lines:
        if re.match(r"^\s*</script>", line):
            inside = False
        out.append(line if inside else "")
        if re.match(r"^\s*<script>\s*$", line):
            inside = True
    return out


def main():
    npm, *pages = sys.argv[1:]
    eslint = os.path.join(os.path.abspath(npm), "node_modules", ".bin", "eslint")
    if not os.path.exists(eslint):
        print("no ESLint at %s (npm install --prefix build/npm, as .ci/run does)" % eslint)
        return 1 if os.environ.get("CI") == "true" else 77
    parts = {os.path.splitext(os.path.basename(page))[0]: page for page in pages}
    taken = set()
    for page in pages:
        taken.update(origin for _, origin, _ in expand(page, parts) if origin != page)
    checked = [page for page in pages if page not in taken]
    modules = os.path.join(os.path.abspath(npm), "node_modules")
    with tempfile.TemporaryDirectory() as scratch:
        config = os.path.join(scratch, "eslint.config.mjs")
        with open(config, "w", encoding="utf-8") as file:
            file.write(CONFIG % (json.dumps(os.path.join(modules, "@eslint", "js", "src",
                                                         "index.js")),
                                 json.dumps(os.path.join(modules, "globals", "index.js"))))
        origins = {}
        for index, page in enumerate(checked):
            lines = expand(page, parts)
            script = os.path.join(scratch, "%d.js" % index)
            with open(script, "w", encoding="utf-8") as file:
                file.write("\n".join(scripts(lines)) + "\n")
            origins[script] = lines
        result = subprocess.run([eslint, "--no-config-lookup", "--config", config,
                                 "--format", "json", *origins], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, check=False, cwd=scratch)
        if result.returncode not in (0, 1):
            print("FAILED: ESLint exited %d:\n%s" % (result.returncode,
                                                     result.stderr.decode(errors="replace")))
            return 1
        told = []  # a part's finding once, not once for each page that takes it
        for report in json.loads(result.stdout):
            lines = origins[report["filePath"]]
            for message in report["messages"]:
                _, origin, number = lines[message.get("line", 1) - 1]
                finding = "%s:%d:%d: %s (%s)" % (origin, number, message.get("column", 0),
                                                 message["message"], message.get("ruleId"))
                if finding not in told:
                    told.append(finding)
                    print(finding)
        findings = len(told)
    if findings or not checked:
        print("FAILED: %d findings in the scripts of %s" % (findings, ", ".join(checked)))
        return 1
    print("ESLint's recommended rules pass on the scripts of %s (with %s)"
          % (", ".join(checked), ", ".join(sorted(taken)) or "no parts"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
