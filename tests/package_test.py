#!/usr/bin/env python3
"""package_test.py CPACK CONFIG GENERATOR NM PROGRAM_TEST...: makes the
package a user downloads, in a folder of its own, unpacks it, and requires
in it the program, stripped, the README and the licence; then runs the
unpacked program through the process tests' judge of transcripts.
"""
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def main():
    cpack, config, generator, nm, *program_test = sys.argv[1:]
    with tempfile.TemporaryDirectory() as folder:
        made = pathlib.Path(folder, "made")
        subprocess.run([cpack, "--config", config, "-G", generator, "-B", str(made)],
                       check=True, stdout=subprocess.DEVNULL)
        packages = sorted(made.glob("*.tar.gz" if generator == "TGZ" else "*.zip"))
        if len(packages) != 1:
            raise SystemExit("FAILED: cpack made %r, not one package" % packages)
        unpacked = pathlib.Path(folder, "unpacked")
        opener = tarfile.open if generator == "TGZ" else zipfile.ZipFile
        with opener(packages[0]) as archive:
            archive.extractall(unpacked)
        names = {path.name: path for path in unpacked.rglob("*") if path.is_file()}
        missing = [name for name in ("README.md", "LICENSE") if name not in names]
        programs = [path for name, path in names.items()
                    if name in ("shared-text-demo", "shared-text-demo.exe")]
        if missing or len(programs) != 1:
            raise SystemExit("FAILED: %s holds %s; missing %s"
                             % (packages[0].name, sorted(names), missing or "the program"))
        program = programs[0]
        listed = subprocess.run([nm, str(program)], capture_output=True, text=True, check=False)
        if "no symbols" not in listed.stderr + listed.stdout:
            raise SystemExit("FAILED: %s in %s is not stripped" % (program.name, packages[0].name))
        program.chmod(0o755)
        judged = subprocess.run(program_test + [str(program)], check=False)
        if judged.returncode != 0:
            raise SystemExit("FAILED: the unpacked program's transcripts")
        print("%s: %s, stripped, with README.md and LICENSE; its transcripts well formed"
              % (packages[0].name, program.relative_to(unpacked)))


if __name__ == "__main__":
    main()
