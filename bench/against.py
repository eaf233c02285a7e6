"""What the benchmarks that time this build against another share: the --against argument, the
module directory of each build, and the order a round times them in, each build first every other
round, so that neither always meets a machine warmed up (or tired) by the other."""
import os

import velmora_embedded


def add_against(parser):
    """The --against MODULE_DIR argument of `parser`."""
    parser.add_argument("--against", default=None, metavar="MODULE_DIR", help="the module built in MODULE_DIR too")


def builds_of(args, this="this", other="other"):
    """The module directory of each build the run times, by its name in the figures: this one's, named
    `this`, and the one --against names, named `other`, where it names one."""
    builds = {this: os.path.dirname(os.path.abspath(velmora_embedded.__file__))}
    if args.against:
        builds[other] = os.path.abspath(args.against)
    return builds


def in_turn(builds, round_number):
    """The names of `builds` in the order the round `round_number` (from 0) times them."""
    return list(builds) if round_number % 2 == 0 else list(reversed(builds))
