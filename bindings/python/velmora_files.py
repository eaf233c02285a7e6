"""The engine's commands over a database's files (keep, copy, put-back), for a user to run where a
refusal, the README or docs/database-files.md gives them. Each runs the engine's own code, decides
from the files as they are when it runs, under the locks that keep every other program out of what
it changes, and prints what it did name by name; where it cannot finish it changes nothing, says
why on standard error and exits with status 1.

Not what the commands do (velmora_embedded's), nor the words a command line starts with, which
velmora_embedded sets once for every printed remedy and for the examples here."""
import argparse
import sys

import velmora_embedded

PROG = "velmora_files"


def example(word, *arguments):
    """The command line that runs `word` with `arguments` as a printed remedy runs it: with this
    interpreter, and this module as it reaches it (velmora_embedded sets the words once)."""
    return velmora_embedded._command_line(word, list(arguments))


def noted(text):
    """`text`, and after it what goes in the place of an interpreter its examples cannot name."""
    note = velmora_embedded._command_note()
    return f"{text}\n\n({note})" if note else text


def parser():
    raw = argparse.RawDescriptionHelpFormatter
    description = (__doc__.split("\n\n")[0] + "\n\nfor example:\n\n"
                   f"    {example('keep', 'shop.db')} [other names of its file ...]\n"
                   f"    {example('copy', 'shop.db', 'copy.db')}\n"
                   f"    {example('put-back', 'copy.db', 'shop.db')}")
    made = argparse.ArgumentParser(prog=PROG, description=noted(description), formatter_class=raw)
    commands = made.add_subparsers(dest="command", required=True, metavar="command")
    keep = commands.add_parser(
        "keep", help="keep every row of a database file of several names (reads and writes its names)",
        formatter_class=raw,
        description=noted(
            "Keeps every row committed under any name of a database file of several names (hard\n"
            "links): one name keeps the file and its log, and every other name is written over with\n"
            "a database of its own, made from the file and the log beside that name. It reads the\n"
            "file and the logs beside its names, and writes each other name and what lies beside it.\n\n"
            f"example: {example('keep', 'shop.db')}   (keeps the rows of every name of the file shop.db names)"))
    keep.add_argument("database", help="a name of the file (the one a refusal named)")
    keep.add_argument("others", nargs="*", metavar="name",
                      help="its names in other directories, as find -samefile lists them")
    copy = commands.add_parser(
        "copy", help="copy a database (reads the first name, writes the second)", formatter_class=raw,
        description=noted(
            "Reads the database, the rows still in its log among them, as it stands when the copy\n"
            "begins, and writes it into a private file put at the second name only once whole.\n"
            "The database is only read: nothing in it changes. A file that holds something at the\n"
            "second name is replaced only with --replace.\n\n"
            f"example: {example('copy', 'shop.db', 'copy.db')}   (reads shop.db, writes copy.db)"))
    copy.add_argument("--replace", action="store_true",
                      help="replace a file that holds something at the copy's name (an older copy); the report "
                           "names what it replaced")
    copy.add_argument("database", help="the database to read")
    copy.add_argument("copy", help="the name to write the copy at: a new name or an empty file, unless --replace")
    put_back = commands.add_parser(
        "put-back", help="write a copy back into a database (reads the first name, writes the second)",
        formatter_class=raw,
        description=noted(
            "Reads the copy, which no program can write meanwhile, and writes it over the\n"
            "database's own file, which keeps its owner, mode, group and ACL, while no program has\n"
            "the database open. The copy is only read; what the database held is replaced.\n\n"
            f"example: {example('put-back', 'copy.db', 'shop.db')}   (reads copy.db, writes shop.db)"))
    put_back.add_argument("copy", help="the copy to read")
    put_back.add_argument("database", help="the database to write over with it")
    return made


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        if args.command == "keep":
            said = velmora_embedded._keep_names(args.database, args.others)
        elif args.command == "copy":
            said = velmora_embedded._copy_database(args.database, args.copy, args.replace)
        else:
            said = velmora_embedded._put_back(args.copy, args.database)
    except RuntimeError as refused:
        print(f"{PROG} {args.command}: {refused}", file=sys.stderr)
        return 1
    print(said)
    return 0


if __name__ == "__main__":
    sys.exit(main())
