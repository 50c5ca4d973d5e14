"""Lists the test classes of a Python test module for CTest, one entry each, so that a failure
names its class: prints one line "CLASS NAME [gui]" per class that defines or inherits (within
the module) a test method; "gui" when the class, its bases in the module or a module-level
function it calls start an X server. Reads the source only; nothing is imported or run."""
import ast
import re
import sys

X_SERVER = re.compile(r"xvfb|xserver", re.IGNORECASE)


def main(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    tree = ast.parse(source, path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    uses_x = {name for name, node in functions.items()
              if X_SERVER.search(ast.get_source_segment(source, node) or "")}

    def lineage(node, seen=()):
        """The class and its bases defined in this module, nearest first."""
        yield node
        for base in node.bases:
            if isinstance(base, ast.Name) and base.id in classes and base.id not in seen:
                yield from lineage(classes[base.id], seen + (node.name,))

    for name, node in classes.items():
        family = list(lineage(node))
        has_tests = any(isinstance(item, ast.FunctionDef) and item.name.startswith("test")
                        for member in family for item in member.body)
        if not has_tests:
            continue
        text = "\n".join(ast.get_source_segment(source, part) or "" for member in family
                         for part in (*member.decorator_list, member))
        gui = X_SERVER.search(text) is not None or any(re.search(rf"\b{f}\(", text) for f in uses_x)
        print(f"CLASS {name}" + (" gui" if gui else ""))


if __name__ == "__main__":
    main(sys.argv[1])
