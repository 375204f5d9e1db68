#!/usr/bin/env python3
"""scripts/check-function-length on small sources: which functions it counts, from which brace to
which, and what it must not take for a function or for a brace. Usage: test_function_length.py SCRIPT"""
import pathlib
import subprocess
import sys
import tempfile


def body(lines):
    """A function body of `lines` lines, its braces included."""
    return "{\n" + "    ++n;\n" * (lines - 2) + "}\n"


# (case, source, the names reported with their lengths)
CASES = [
    ("60 lines pass", "int f(int n)\n" + body(60), []),
    ("61 lines are reported", "int f(int n)\n" + body(61), [("f", 61)]),
    ("a member defined outside its class", "void A::B::run() const\n" + body(61), [("A::B::run", 61)]),
    ("namespaces and classes are no functions",
     "namespace x {\nclass A\n{\npublic:\n    void g()\n" + body(61) + "};\n}\n", [("g", 61)]),
    ("a constructor's braced members come before its body",
     "A::A(int v) : m_v{v}, m_w{1, 2}\n" + body(61), [("A::A", 61)]),
    ("braces in strings, characters, comments and raw strings",
     'int f()\n{\n    const char* s = "}}}";\n    char c = \'}\';\n    // }\n    /* } */\n'
     '    const char* r = R"x(}})x";\n' + "    ++n;\n" * 54 + "}\n", [("f", 61)]),
    ("lambdas count in their function",
     "void f()\n{\n    auto g = [] {\n" + "        ++n;\n" * 57 + "    };\n}\n", [("f", 61)]),
    ("a table is no function", "const int t[] = {\n" + "    1,\n" * 70 + "};\n", []),
    ("a trailing return type", "auto f() -> int\n" + body(61), [("f", 61)]),
    ("preprocessor lines hold no braces", "#define OPEN {\nint f()\n" + body(61), [("f", 61)]),
]


def main(script):
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, source, expected in CASES:
            path = pathlib.Path(folder) / "case.cpp"
            path.write_text(source)
            run = subprocess.run([sys.executable, script, str(path)], capture_output=True, text=True)
            found = []
            for line in run.stdout.splitlines():
                # "<path>:<line>: <name> is <n> lines (at most 60)"
                words = line.split(": ", 1)[1].split()
                found.append((words[0], int(words[2])))
            if found != expected or run.returncode != (1 if expected else 0):
                print(f"FAIL {name}: expected {expected}, found {found} (exit {run.returncode})")
                failures += 1
            else:
                print(f"PASS {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
