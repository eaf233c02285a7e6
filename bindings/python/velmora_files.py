"""The engine's commands over a database's files, for a user to run where a refusal, the README
or docs/database-files.md gives them:

    python3 -m velmora_files keep shop.db [other names of its file ...]
    python3 -m velmora_files copy shop.db copy.db
    python3 -m velmora_files put-back copy.db shop.db

Each runs the engine's own code, decides from the files as they are when it runs, under the locks
that keep every other program out of what it changes, and prints what it did name by name; where
it cannot finish it changes nothing, says why on standard error and exits with status 1."""
import argparse
import sys

import velmora_embedded

PROG = "velmora_files"


def parser():
    made = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0])
    commands = made.add_subparsers(dest="command", required=True, metavar="command")
    keep = commands.add_parser(
        "keep", help="keep every row of a database file of several names",
        description="Keeps every row committed under any name of a database file of several names (hard "
                    "links): one name keeps the file and its log, every other becomes a database of its own.")
    keep.add_argument("database", help="a name of the file (the one a refusal named)")
    keep.add_argument("others", nargs="*", metavar="name",
                      help="its names in other directories, as find -samefile lists them")
    copy = commands.add_parser(
        "copy", help="copy a database, the rows in its log among them",
        description="Copies a database through SQLite, the rows still in its log among them, into a private "
                    "file put at its name only once whole.")
    copy.add_argument("database")
    copy.add_argument("copy")
    put_back = commands.add_parser(
        "put-back", help="write a copy into a database's file",
        description="Writes a copy into the database's own file, which keeps its owner, mode, group and ACL, "
                    "while no program has the database open.")
    put_back.add_argument("copy")
    put_back.add_argument("database")
    return made


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        if args.command == "keep":
            said = velmora_embedded._keep_names(args.database, args.others)
        elif args.command == "copy":
            said = velmora_embedded._copy_database(args.database, args.copy)
        else:
            said = velmora_embedded._put_back(args.copy, args.database)
    except RuntimeError as refused:
        print(f"{PROG} {args.command}: {refused}", file=sys.stderr)
        return 1
    print(said)
    return 0


if __name__ == "__main__":
    sys.exit(main())
