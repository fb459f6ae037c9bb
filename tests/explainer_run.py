"""The explainer as the tests of its messages run it: named on their
command line, natively or under --emulator, each run watched by the
process tests' runner (program_test.Program, which runs again a run that
Wine itself failed); and what it says, with its line ends as LF."""
import argparse
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test  # noqa: E402


def options(parser=None):
    """The command line: EXPLAIN and --emulator, and parser's own."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--emulator", default="", help="the command that runs EXPLAIN")
    parser.add_argument("explain")
    return parser.parse_args()


def program(path, emulator):
    return program_test.Program([path], shlex.split(emulator), "\n", [])


def said(output):
    """Standard output or error as text: the Windows program's is in text
    mode, its line ends CR LF, and none of its messages holds a CR."""
    return output.decode(errors="replace").replace("\r\n", "\n")
