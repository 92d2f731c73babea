#!/usr/bin/env python3
"""Install a package into a folder, every question answered Yes.

    python3 decode.py PACKAGE_OR_INSTALLER TARGET_DIR

Exit status as `ztrx apply --yes`: 0 installed without problems, 1 the run
stopped early or listed problems, 3 the package refused (nothing written),
4 a file could not be read; 5 a package this decoder cannot decode (see
README.md).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ inside doc/, which is installed as documentation

import install  # noqa: E402
import package  # noqa: E402

EXIT_REFUSED = 3
EXIT_IO = 4
EXIT_UNSUPPORTED = 5


def main(arguments):
    if len(arguments) != 2 or arguments[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if arguments[:1] in (["-h"], ["--help"]) else 2
    package_path, target_dir = arguments
    try:
        with open(package_path, "rb") as file:
            file_bytes = file.read()
    except OSError as error:
        print("cannot read %s: %s" % (package_path, error.strerror))
        return EXIT_IO
    if not os.path.isdir(target_dir):
        print("no folder %s" % target_dir)
        return EXIT_IO
    try:
        package_bytes = package.package_bytes(file_bytes)
        content = package.content_of(package_bytes)
    except package.Refused as refused:
        print("refused: %s" % refused)
        return EXIT_REFUSED
    except package.Unsupported as unsupported:
        print("unsupported: %s" % unsupported)
        return EXIT_UNSUPPORTED
    run = install.InstallRun(content, target_dir, zero_padding=package_bytes[:1] == b"\0")
    status = run.run()
    print("%d updated, %d problems, exit %d" % (len(run.updated), len(run.problems), status))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
