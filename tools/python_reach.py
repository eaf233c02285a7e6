#!/usr/bin/env python3
"""Which repository operations a Python call reaches, read from the sources; and the list of
docs/cpp-only-operations.md, the operations it does not reach, made from that.

An operation is a public member function of a repository class (`class ...Repository : public
RepositoryBase` in src/db/repos/**/*.hpp), overloads taken together under their name. The call
graph is read from the definitions in src/db/**/*.{hpp,cpp} and bindings/python/**/*.{hpp,cpp}:
every function defined in the bindings is a root, and an operation is reached when a chain of calls
leads to it from a root, through the event routines that take the backend, other operations,
private members and free routines alike. A call is resolved the way C++ looks the name up, as far
as that can be read without a compiler:

- `x.name(...)` or `x->name(...)`: the repository class of `x`, where `x` is an accessor of the
  backend (`f.backend().orders()`), a variable declared or initialised from one in the calling
  function (`auto repo = f.backend().orders();`, `const OrderRepository& repo`), a repository
  built there (`OrderRepository(pool_)`) or `this`; a parameter whose type is the calling
  template's parameter takes each repository class passed at the template's own calls;
- `&Class::name` (a member pointer, as the bindings pass to their helpers): that operation;
- `name(...)` and `&name` inside a member function: the class's own member of that name when it
  has one, else a function of that name in the same file, else one declared outside an anonymous
  namespace anywhere in the sources read.

A call that may be a repository's and that none of these resolve (a member call on a receiver
that names the backend or a repository, a member pointer of a class the sources do not define) is
kept in `unresolved` with where it is, and a repository taken from the backend that is neither
called at once, nor kept in a variable, nor passed to a template read here, in `unused`: a call of
a new shape shows there instead of passing unseen, and the test of the page requires both empty.

An operation no chain reaches is not counted among those without a Python call where all of its
work is other members' of its class (its definitions call those members and nothing else) and a
Python method of its name reaches every one of them: that method does the operation's work, and the
list names the two side by side. The methods of a class are read from its builder chain, each with
the functions its declaration names.

`python3 tools/python_reach.py` prints the list; `--write` puts it into the page between its two
marker lines, `--check` exits 1 where the page differs."""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
PAGE = ROOT / "docs" / "cpp-only-operations.md"
BEGIN = "<!-- the list: made by tools/python_reach.py --write -->"
END = "<!-- end of the list -->"
AREAS = ["catalog", "sales", "inventory", "purchasing", "manufacturing", "finance", "channels", "platform"]

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "catch", "static_assert",
            "noexcept", "throw", "new", "delete", "case", "do", "else", "requires", "co_return", "typeid"}

# ---- reading C++ text ------------------------------------------------------------------------

RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^(\s]*)\(')
TOKEN_START = re.compile(r'//|/\*|"|\'|(?:u8|u|U|L)?R"')
PREPROCESSOR_LINE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)


def strip(text):
    """`text` without comments and preprocessor lines, and with every string and character
    literal emptied ("" and ''), so that braces and parentheses in SQL or messages count for
    nothing."""
    return PREPROCESSOR_LINE.sub("", without_literals(text))


def without_literals(text, keep=False):
    """`text` without comments, each literal emptied, or kept as written with `keep`."""
    out, at = [], 0
    while True:
        m = TOKEN_START.search(text, at)
        if m is None:
            out.append(text[at:])
            return "".join(out)
        start = m.start()
        if m.group() == "'" and start > 0 and text[start - 1].isalnum():
            # A digit separator (30'000).
            out.append(text[at:m.end()])
            at = m.end()
            continue
        identifier_before = start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_")
        if m.group() not in ("//", "/*", '"', "'") and identifier_before:
            # An identifier ending in R, u, U or L before a quote: only the quote starts a literal.
            out.append(text[at:m.end() - 1])
            at = m.end() - 1
            continue
        out.append(text[at:start])
        token = m.group()
        if token == "//":
            end = text.find("\n", start)
            at = len(text) if end < 0 else end
        elif token == "/*":
            at = text.index("*/", start) + 2
            out.append(" ")
        elif token.endswith('R"'):
            raw = RAW_STRING.match(text, start)
            at = text.index(")" + raw.group(1) + '"', raw.end()) + len(raw.group(1)) + 2
            out.append(text[start:at] if keep else '""')
        else:
            quote, at = token, start + 1
            while text[at] != quote:
                at += 2 if text[at] == "\\" else 1
            at += 1
            out.append(text[start:at] if keep else quote * 2)


def closing(text, at, pair="()"):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for n in range(at, len(text)):
        if text[n] == pair[0]:
            depth += 1
        elif text[n] == pair[1]:
            depth -= 1
            if depth == 0:
                return n + 1
    raise ValueError(f"unbalanced {pair} at {at}")


def opening(text, at, pair="()"):
    """The index of the bracket that opens the one that closes at `at`."""
    depth = 0
    for n in range(at, -1, -1):
        if text[n] == pair[1]:
            depth += 1
        elif text[n] == pair[0]:
            depth -= 1
            if depth == 0:
                return n
    raise ValueError(f"unbalanced {pair} at {at}")


def top_level(text, stop):
    """The index of the first character of `stop` in `text` outside any (), [] or <> (the
    template brackets of a head), or -1."""
    depth = 0
    for n, c in enumerate(text):
        if depth == 0 and c in stop:
            return n
        if c in "([<":
            depth += 1
        elif c in ")]>" and depth > 0:
            depth -= 1
    return -1


QUALIFIED_NAME_BEFORE_PAREN = re.compile(r"(~?(?:\w+\s*::\s*)*~?\w+|operator\s*\S+)\s*$")


def without_template(head):
    """A head without the `template <...>` before it."""
    head = re.sub(r"^\s*template\s*<", "<", head.strip())
    return head[closing(head, 0, "<>"):] if head.startswith("<") else head


def parameters(head):
    """The parameter declarations of a function's head."""
    head = without_template(head)
    paren = top_level(head, "(")
    return split_arguments(head[paren + 1:closing(head, paren) - 1]) if paren >= 0 else []


def declared_name(head):
    """The (qualified) name a declaration or definition head gives before its parameter list,
    or None where the head declares no function."""
    head = without_template(head)
    paren = top_level(head, "(")
    if paren < 0:
        return None
    before = head[:paren]
    if top_level(before, "=") >= 0:
        return None
    m = QUALIFIED_NAME_BEFORE_PAREN.search(before)
    return re.sub(r"\s+", "", m.group(1)) if m else None


Function = collections.namedtuple("Function", "key name cls file anonymous head body")


def definitions(path, text, known_classes, class_bodies):
    """Every function defined in `text`: its class (for a member, by its qualified name or the
    class body it stands in), its head (for the parameters) and body; the body of each class
    defined there goes into `class_bodies` by (path, name), for its members' declarations."""
    found = []

    def scan(start, end, cls, anonymous, class_scope):
        at, head_start = start, start
        while at < end:
            c = text[at]
            if c in ";}":
                head_start = at + 1
                at += 1
                continue
            if c == "(":
                at = closing(text, at)
                continue
            if c != "{":
                at += 1
                continue
            head = text[head_start:at]
            body_end = closing(text, at, "{}")
            flat = " ".join(head.split())
            namespace = re.match(r"(?:inline\s+)?namespace\b\s*([\w:]*)", flat)
            kind = re.match(r"(?:template\s*<.*>\s*)?(class|struct|union|enum)\b\s*(?:class\s+)?(\w*)", flat)
            if namespace or flat.startswith('extern ""'):
                scan(at + 1, body_end - 1, cls, anonymous or (namespace and not namespace.group(1)), False)
            elif kind and "(" not in flat.split(":")[0] and kind.group(1) != "enum":
                class_bodies[(path, kind.group(2))] = text[at + 1:body_end - 1]
                scan(at + 1, body_end - 1, kind.group(2), anonymous, True)
            elif kind is None:
                name = declared_name(flat)
                if name is None and "=" in flat:
                    # A variable's initialiser (a table of member pointers, a lambda): what it
                    # refers to is reached where the variable is used.
                    variable = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*=\s*$|(\w+)\s*=", flat)
                    name = variable and (variable.group(1) or variable.group(2))
                if name is not None:
                    parts = name.split("::")
                    owner = (parts[-2] if len(parts) > 1 and parts[-2] in known_classes
                             else cls if class_scope else None)
                    found.append(Function(f"{owner or path}::{parts[-1]}", parts[-1], owner, path, anonymous, flat,
                                          text[at + 1:body_end - 1]))
            at, head_start = body_end, body_end

    scan(0, len(text), None, False, False)
    return found


# ---- the repositories and their operations ---------------------------------------------------

REPOSITORY_CLASS = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+RepositoryBase\s*\{")


def members(body):
    """The member functions a class body declares, each with whether it is public."""
    out, public, at, head_start = [], False, 0, 0
    while at < len(body):
        c = body[at]
        if c == "(":
            at = closing(body, at)
            continue
        if c == "{" or c == ";":
            head = body[head_start:at].strip()
            access = re.match(r"(public|private|protected)\s*:\s*", head)
            while access:
                public = access.group(1) == "public"
                head = head[access.end():]
                access = re.match(r"(public|private|protected)\s*:\s*", head)
            if not re.match(r"(using|friend|typedef|struct|class|enum|static_assert)\b", head):
                name = declared_name(head)
                if name and "::" not in name:
                    out.append((name, public))
            at = closing(body, at, "{}") if c == "{" else at + 1
            if c == "{" and body[at:at + 1] == ";":
                at += 1
            head_start = at
            continue
        at += 1
    return out


def repositories(stripped):
    """Each repository class: its header, its public operations in declaration order (each name
    once) and all its member names."""
    out = {}
    for path, text in stripped.items():
        if not re.match(r"src/db/repos/\w+/", path) or not path.endswith(".hpp"):
            continue
        for m in REPOSITORY_CLASS.finditer(text):
            declared = members(text[m.end():closing(text, m.end() - 1, "{}") - 1])
            cls = m.group(1)
            ops = list(dict.fromkeys(name for name, public in declared if public and name != cls))
            out[cls] = {"header": path, "ops": ops, "members": {name for name, _ in declared}}
    return out


def accessors(stripped):
    """The backend's accessors with the repository class each hands out."""
    return dict((name, cls) for cls, name in re.findall(r"std::unique_ptr<(\w+)>\s+(\w+)\(\)\s*const;",
                                                         stripped["src/db/backend.hpp"]))


# ---- calls ---------------------------------------------------------------------------------

MEMBER_CALL = re.compile(r"(\.|->)\s*(?:template\s+)?(\w+)\s*(?:<[^;(){}]*?>)?\s*\(")
PLAIN_CALL = re.compile(r"(?<![\w.:>])(?:::)?((?:\w+\s*::\s*)*\w+)\s*(?:<[^;(){}]*?>)?\s*\(")
ADDRESS = re.compile(r"&\s*((?:\w+\s*::\s*)*\w+)\b(?!\s*[(\[.]|\s*->)")
IDENTIFIER_USE = re.compile(r"(?<![\w.>:])(\w+)\b")
ACCESSOR_CALL = re.compile(r"\bbackend\w*\s*(?:\(\s*\))?\s*(?:\.|->)\s*(\w+)\s*\(\s*\)")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:\w+::)*(\w+)\s*;")
# Receivers that may hold a repository: what names the backend, a repository or a `repo`.
SUSPECT = re.compile(r"backend|\brepo\b|repository", re.I)


def receiver(body, at):
    """The expression before the `.` or `->` at `at`: names, calls and brackets chained back."""
    n = at
    while True:
        while n > 0 and body[n - 1].isspace():
            n -= 1
        if n > 0 and body[n - 1] in ")]":
            n = opening(body, n - 1, "()" if body[n - 1] == ")" else "[]")
            continue
        while n > 0 and (body[n - 1].isalnum() or body[n - 1] in "_:" or body[n - 1].isspace()):
            if body[n - 1].isspace() and not (body[n - 2:n - 1] == ":" or body[n:n + 1] == ":"):
                break
            n -= 1
        while n > 0 and body[n - 1].isspace():
            n -= 1
        if body[n - 2:n] == "->":
            n -= 2
        elif n > 0 and body[n - 1] == "." and body[n - 2:n] != "..":
            n -= 1
        else:
            return body[n:at].strip()


def name_parts(written):
    """The parts of a name as written, qualifiers first (`Repo :: op` gives ["Repo", "op"])."""
    return re.sub(r"\s+", "", written).split("::")


def unwrapped(expression):
    """An expression without the parentheses around it and the `*` or `&` before it."""
    e = expression.strip()
    while True:
        if e.startswith("(") and closing(e, 0) == len(e):
            e = e[1:-1].strip()
        elif e[:1] and e[0] in "*&":
            e = e[1:].strip()
        else:
            return e


class Graph:
    """The functions of the sources read, the calls between them, and what a root reaches."""

    def __init__(self, sources):
        self.stripped = {path: strip(text) for path, text in sources.items()}
        self.repos = repositories(self.stripped)
        self.accessors = accessors(self.stripped)
        self.functions, self.class_bodies = [], {}
        for path, text in self.stripped.items():
            self.functions += definitions(path, text, self.repos, self.class_bodies)
        self.keys = {f.key for f in self.functions}
        self.other_classes = {name for _, name in self.class_bodies} - set(self.repos)
        self.aliases = {path: {alias: cls for alias, cls in ALIAS.findall(text) if cls in self.repos}
                        for path, text in self.stripped.items()}
        self.by_file = collections.defaultdict(lambda: collections.defaultdict(set))
        self.shared = collections.defaultdict(set)
        self.variables = collections.defaultdict(lambda: collections.defaultdict(set))
        for f in self.functions:
            if f.cls is None:
                self.by_file[f.file][f.name].add(f.key)
                if not f.anonymous:
                    self.shared[f.name].add(f.key)
                if declared_name(f.head) is None:
                    self.variables[f.file][f.name].add(f.key)
        self.edges = collections.defaultdict(set)
        self.typed_variables = {}
        # The repository classes bound to a template's parameter at its calls: by the template's
        # name and the parameter's position.
        self.template_bindings = collections.defaultdict(set)
        for _ in range(2):  # the second pass resolves the calls the first bound a template for
            self.unresolved, self.unused = [], []
            for f in self.functions:
                self.edges[f.key] |= self.calls(f)

    def class_named(self, name, f):
        """The repository class a (qualified) type name written in `f`'s file stands for, or None."""
        name = name.split("::")[-1]
        name = self.aliases[f.file].get(name, name)
        return name if name in self.repos else None

    def scope(self, f):
        """Where the names a function uses are declared: its head and body, and the body of the
        class it is a member of where that class is defined in the same file."""
        return " ;\n".join((f.head, f.body, self.class_bodies.get((f.file, f.cls), "")))

    def type_of(self, expression, f):
        """The repository class an expression stands for in function `f`, or None."""
        e = unwrapped(expression)
        m = ACCESSOR_CALL.fullmatch(e) or ACCESSOR_CALL.search(e)
        if m and m.end() == len(e) and m.group(1) in self.accessors:
            return self.accessors[m.group(1)]
        if e == "this":
            return f.cls if f.cls in self.repos else None
        m = re.fullmatch(r"((?:\w+::)*\w+)\s*(?:\(.*\)|\{.*\})", e, re.S)
        if m and self.class_named(m.group(1), f):
            return self.class_named(m.group(1), f)
        m = re.fullmatch(r"(?:\w+::)*make_unique\s*<\s*((?:\w+::)*\w+)\s*>\s*\(.*\)", e, re.S)
        if m and self.class_named(m.group(1), f):
            return self.class_named(m.group(1), f)
        if re.fullmatch(r"\w+", e):
            return self.variable_type(e, f)
        return None

    def variable_type(self, variable, f):
        """The repository class of a variable `f` sees, or None."""
        if f.key not in self.typed_variables:
            self.typed_variables[f.key] = self.repository_variables(f)
        return self.typed_variables[f.key].get(variable)

    def repository_variables(self, f):
        """The variables (and parameters, and members of the function's class) in the scope of `f`
        that hold a repository: declared with its class, or `auto` from an expression of one."""
        scope, out = self.scope(f), {}
        names = set(self.repos) | set(self.aliases[f.file])
        for m in re.finditer(r"\b(\w+)\s*>?\s*(?:const\s*)?[&*]*\s*(?:const\s*)?[&*]*\s*\b(\w+)\s*[,;)({=]", scope):
            if m.group(1) in names:
                out.setdefault(m.group(2), self.class_named(m.group(1), f))
        for m in re.finditer(r"\bauto\s*(?:const\s*)?[&*]*\s*(\w+)\s*=\s*([^;]+);", scope):
            if SUSPECT.search(m.group(2)) or any(name in m.group(2) for name in names):
                found = self.type_of(m.group(2), f)
                if found:
                    out.setdefault(m.group(1), found)
        return out

    def template_parameter_classes(self, f, variable):
        """The classes bound to the template parameter `variable` is declared with, at the calls
        of `f` read so far."""
        for n, param in enumerate(parameters(f.head)):
            if re.search(r"\b" + variable + r"\s*$", param.split("=")[0]):
                return self.template_bindings.get((f.name, n), set())
        return set()

    def resolve_plain(self, name, qualifier, f):
        """What a call or address of `name` (with the qualifier written before it) names from `f`."""
        owner = self.class_named(qualifier, f) if qualifier else None
        if owner is not None:
            return {f"{owner}::{name}"}
        if not qualifier and f.cls is not None and (
                (f.cls in self.repos and name in self.repos[f.cls]["members"]) or f"{f.cls}::{name}" in self.keys):
            return {f"{f.cls}::{name}"}
        if qualifier.split("::")[-1] not in ("", "db", "velmora", "detail", "py", "api"):
            return set()
        if qualifier:
            # A namespace's name: never what an anonymous namespace of the file holds.
            return set(self.shared.get(name, ()))
        return set(self.by_file[f.file].get(name) or self.shared.get(name, ()))

    def calls(self, f):
        """What the body of `f` calls or takes the address of, as keys of functions."""
        body, out = f.body, set()
        for m in MEMBER_CALL.finditer(body):
            name, expression = m.group(2), receiver(body, m.start())
            cls = self.type_of(expression, f)
            classes = {cls} if cls else set()
            variable = unwrapped(expression)
            if not classes and re.fullmatch(r"\w+", variable):
                classes = self.template_parameter_classes(f, variable)
            if classes:
                out |= {f"{c}::{name}" for c in classes if name in self.repos[c]["members"]}
            elif any(name in r["ops"] for r in self.repos.values()) and self.may_hold_a_repository(variable, f):
                self.unresolved.append((f.key, expression, name))
        for m in PLAIN_CALL.finditer(body):
            parts = name_parts(m.group(1))
            if parts[-1] in KEYWORDS:
                continue
            out |= self.resolve_plain(parts[-1], "::".join(parts[:-1]), f)
            for n, argument in enumerate(split_arguments(body[m.end():closing(body, m.end() - 1) - 1])):
                cls = self.type_of(argument, f)
                if cls:
                    self.template_bindings[(parts[-1], n)].add(cls)
        for m in ADDRESS.finditer(body):
            parts = name_parts(m.group(1))
            found = self.resolve_plain(parts[-1], "::".join(parts[:-1]), f)
            if (not found and len(parts) > 1 and parts[-2] not in self.other_classes and
                    any(parts[-1] in r["ops"] for r in self.repos.values())):
                # A member pointer of a class that is neither a repository nor another class of
                # the sources: a template's parameter, say.
                self.unresolved.append((f.key, m.group(1), parts[-1]))
            out |= found
        variables = self.variables[f.file]
        if variables:
            # A variable whose initialiser was read as a function (a table, a lambda).
            for m in IDENTIFIER_USE.finditer(body):
                out |= variables.get(m.group(1), set()) - {f.key}
        self.check_accessors(f)
        return out

    def may_hold_a_repository(self, expression, f):
        """Whether a receiver left unresolved could be a repository: it names the backend or a
        repository, or it is a variable that a statement declaring or setting it in scope does."""
        if SUSPECT.search(expression):
            return True
        if not re.fullmatch(r"\w+", expression):
            return False
        scope = self.scope(f)
        # Where it is declared (after a type) or given a value.
        for m in re.finditer(r"(?:[\w>]\s*[&*]*\s+|[&*]\s*)" + expression + r"\b\s*(=(?!=)|[;({,)])|(?<![\w.>])" +
                             expression + r"\s*(=)(?!=)", scope):
            start = max(scope.rfind(c, 0, m.start()) for c in ";{}") + 1
            statement = scope[start:m.end()]
            if SUSPECT.search(statement) or ("=" in (m.group(1), m.group(2)) and
                                             SUSPECT.search(scope[m.end():scope.find(";", m.end())])):
                return True
        return False

    def check_accessors(self, f):
        """Keeps in `unused` each repository a function takes from the backend that is neither
        called at once, nor kept in a variable (whose calls type_of resolves), nor passed to a
        template read here: a repository that leaves by another way would hide its calls."""
        body = f.body
        for m in ACCESSOR_CALL.finditer(body):
            if m.group(1) not in self.accessors:
                continue
            after = m.end()
            while after < len(body) and body[after] in " )\n":
                after += 1
            if re.match(r"(?:->|\.\*?)\s*\w", body[after:]):
                continue
            if re.search(r"\bauto\s*(?:const\s*)?[&*]*\s*(\w+)\s*=\s*\**\s*(?:\w+\s*(?:\.|->)\s*)?$",
                         body[max(0, m.start() - 200):m.start()]):
                continue
            callee = enclosing_call(body, m.start())
            if callee and any(key[0] == callee for key in self.template_bindings):
                continue
            self.unused.append((f.key, body[m.start():after]))

    def reached(self, roots=None, through_operations=True):
        """What `roots` reach, every function of the bindings where none are given; without
        `through_operations`, only what they reach before any member of a repository class, which
        then reaches nothing further."""
        if roots is None:
            roots = [f.key for f in self.functions if f.file.startswith("bindings/python/")]
        seen, todo = set(roots), list(roots)
        while todo:
            key = todo.pop()
            if not through_operations and key.split("::")[0] in self.repos:
                continue
            for callee in self.edges[key]:
                if callee not in seen:
                    seen.add(callee)
                    todo.append(callee)
        return seen


def enclosing_call(body, at):
    """The name of the function whose argument list `at` stands in, or None."""
    depth = 0
    for n in range(at - 1, -1, -1):
        c = body[n]
        if c == ")":
            depth += 1
        elif c == "(":
            if depth == 0:
                m = re.search(r"(\w+)\s*(?:<[^;(){}]*>)?\s*$", body[max(0, n - 200):n])
                return m.group(1) if m else None
            depth -= 1
        elif c in ";{}" and depth == 0:
            return None
    return None


def split_arguments(text):
    """The comma-separated parts of an argument or parameter list, brackets kept whole."""
    out, depth, start = [], 0, 0
    for n, c in enumerate(text):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            out.append(text[start:n])
            start = n + 1
    if text.strip():
        out.append(text[start:])
    return out


def read_sources(root=ROOT):
    """The text of every C++ file the graph is read from, by its path under `root`."""
    paths = [p for d in ("src/db", "bindings/python") for p in (root / d).rglob("*") if p.suffix in (".cpp", ".hpp")]
    return {str(p.relative_to(root)): p.read_text() for p in sorted(paths)}


def class_functions(graph, root=ROOT):
    """Each `Commerce` property with the function of the bindings that makes its class, from
    commerce.cpp."""
    made = {f.name: f for f in graph.functions if f.file.startswith("bindings/python/api/")}
    commerce = (root / "bindings/python/commerce.cpp").read_text()
    return {prop: made[fn] for prop, fn in re.findall(r'\.api_property\("(\w+)",\s*&(\w+)', commerce)}


def properties_by_file(graph, root=ROOT):
    """The `Commerce` properties each binding file's class stands behind."""
    out = collections.defaultdict(list)
    for prop, f in class_functions(graph, root).items():
        out[f.file].append(prop)
    return out


METHOD_DECLARATION = re.compile(r"\.(?:static_)?method<")
METHOD_NAME = re.compile(r'\(\s*\{\s*\.name\s*=\s*"(\w+)"')


def declared_methods(graph, root=ROOT):
    """Each `Commerce` property's Python methods, each with the functions its declaration in the
    class's builder chain names (`.method<&fn>({.name = "..."`, the member pointers a template is
    given among them): what a call of the method runs first."""
    out = {}
    for prop, f in class_functions(graph, root).items():
        # The names are literals, which the graph's text has emptied.
        text = without_literals((root / f.file).read_text(), keep=True)
        start = re.search(r"\b" + f.name + r"\s*\(\s*\)\s*\{", text).end()
        chain = text[start:text.index(".build()", start)]
        methods = {}
        for m in METHOD_DECLARATION.finditer(chain):
            end = closing(chain, m.end() - 1, "<>")
            named = set()
            for address in ADDRESS.finditer(chain[m.end():end - 1]):
                parts = name_parts(address.group(1))
                named |= graph.resolve_plain(parts[-1], "::".join(parts[:-1]), f)
            methods[METHOD_NAME.match(chain, end)[1]] = named
        out[prop] = methods
    return out


def delegates(graph, key):
    """The members of its class an operation hands all of its work to: those its definitions call,
    where they call nothing else (a macro that passes a failure on and `std::` aside) and call no
    member of any object; else none."""
    cls = key.split("::")[0]
    definitions_of = [f for f in graph.functions if f.key == key]
    out = set()
    for f in definitions_of:
        if MEMBER_CALL.search(f.body):
            return set()
        for m in PLAIN_CALL.finditer(f.body):
            parts = name_parts(m.group(1))
            if parts[-1] in KEYWORDS or parts[0] == "std" or parts[-1].isupper():
                continue
            if len(parts) > 1 or parts[-1] not in graph.repos[cls]["members"]:
                return set()
            out.add(f"{cls}::{parts[-1]}")
    return out


def reach(root=ROOT):
    """Each repository class, by area, with its header, the `Commerce` properties whose bindings
    call it themselves, its operations, those no Python call reaches, those whose work a Python
    method of their name does through the members they hand it to (by those methods and members),
    and those reached only through another member of a repository class (by the members that call
    them); and the graph."""
    graph = Graph(read_sources(root))
    reached, before_any = graph.reached(), graph.reached(through_operations=False)
    by_file = properties_by_file(graph, root)
    declared = declared_methods(graph, root)
    direct = collections.defaultdict(set)
    for f in graph.functions:
        for callee in graph.edges[f.key]:
            if f.file in by_file and callee.split("::")[0] in graph.repos:
                direct[callee.split("::")[0]].update(by_file[f.file])
    out = []
    for cls, repo in graph.repos.items():
        keys = {op: f"{cls}::{op}" for op in repo["ops"]}
        through = {op: sorted(caller.split("::")[1] for caller in reached
                              if caller.split("::")[0] in graph.repos and key in graph.edges[caller])
                   for op, key in keys.items() if key in reached and key not in before_any}
        done_by = {}
        for op, key in keys.items():
            handed = delegates(graph, key) if key not in reached else set()
            methods = sorted(f"{prop}.{op}" for prop, named in declared.items()
                             if handed and op in named and handed <= graph.reached(named[op]))
            if methods:
                done_by[op] = {"methods": methods, "through": sorted(k.split("::")[1] for k in handed)}
        out.append({"class": cls, "header": repo["header"], "area": repo["header"].split("/")[3],
                    "properties": sorted(direct[cls]), "ops": repo["ops"],
                    "unreached": [op for op, key in keys.items() if key not in reached and op not in done_by],
                    "done_by": done_by, "through": through})
    out.sort(key=lambda r: (AREAS.index(r["area"]), r["header"], r["class"]))
    return out, graph


def code(names):
    return ", ".join(f"`{name}`" for name in names)


def listing(repositories):
    """The page's list: each area, each repository of it with its Python properties and the
    operations without a Python call; then the operations whose work a Python method of their name
    does through another member, and those a Python call reaches only through another one."""
    ops = sum(len(r["ops"]) for r in repositories)
    lines = [f"{sum(len(r['unreached']) for r in repositories)} of the {ops} operations of the "
             f"{len(repositories)} repositories have no Python call."]
    for area in AREAS:
        lines += ["", f"### {area}", ""]
        for r in (r for r in repositories if r["area"] == area):
            python = f"Python {code(r['properties'])}" if r["properties"] else "no Python class"
            missing = f": {code(r['unreached'])}" if r["unreached"] else ""
            lines.append(f"- **`{r['class']}`** (`{r['header']}`, {python}): {len(r['unreached'])} of "
                         f"{len(r['ops'])}{missing}")
    lines += ["", "### Done by the Python method of their name through another member", ""]
    for r in repositories:
        for op, done in r["done_by"].items():
            lines.append(f"- `{r['class']}::{op}`, by {code(done['methods'])} through {code(done['through'])}")
    lines += ["", "### Reached only through another operation", ""]
    for r in repositories:
        for op, callers in r["through"].items():
            lines.append(f"- `{r['class']}::{op}`, through {code(callers)}")
    return "\n".join(lines) + "\n"


def page_listing(text):
    """The list as the page holds it, between its marker lines."""
    return text.split(BEGIN + "\n", 1)[1].split(END, 1)[0]


def main(argv):
    repositories, graph = reach()
    if graph.unresolved or graph.unused:
        for where in graph.unresolved + graph.unused:
            print("unresolved:", *where, file=sys.stderr)
        return 2
    made = listing(repositories)
    if "--write" in argv:
        text = PAGE.read_text()
        head, rest = text.split(BEGIN + "\n", 1)
        PAGE.write_text(head + BEGIN + "\n" + made + END + rest.split(END, 1)[1])
    elif "--check" in argv:
        return 0 if page_listing(PAGE.read_text()) == made else 1
    else:
        sys.stdout.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
