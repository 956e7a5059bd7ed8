#!/usr/bin/env python3
"""scripts/checks/layers.py on small trees of its own: an include cycle between a folder and its
sub-folders, at any depth, fails the check; includes that go one way pass it."""
import contextlib
import importlib.util
import io
import pathlib
import shutil
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPO / "scripts" / "checks" / "layers.py"
_spec = importlib.util.spec_from_file_location("layers", CHECK)
layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layers)


def check(includes):
    """Runs the check on a tree whose files include what `includes` says ({file: [included]})."""
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        (root / "docs").mkdir()
        shutil.copy(REPO / "docs" / "ARCHITECTURE.md", root / "docs" / "ARCHITECTURE.md")
        for name, included in includes.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("".join(f'#include "{i}"\n' for i in included))
        for folder in [p for p in (root / "src").rglob("*") if p.is_dir()]:
            (folder / "README.md").write_text("a room\n")
        out = io.StringIO()
        argv, sys.argv = sys.argv, [str(CHECK), str(root)]
        try:
            with contextlib.redirect_stdout(out):
                code = layers.main()
        finally:
            sys.argv = argv
        return code, out.getvalue()


class LayersCheck(unittest.TestCase):
    def test_a_cycle_between_a_folder_and_its_sub_folder_fails(self):
        code, out = check({"platform/a.cpp": ["platform/linux/b.h"], "platform/linux/b.h": ["platform/a.h"]})
        self.assertEqual(code, 1, out)
        self.assertIn("include cycle between folders: platform -> platform/linux -> platform", out)

    def test_a_cycle_through_folders_two_levels_down_fails(self):
        code, out = check({"platform/a.h": ["platform/gtk/x/c.h"], "platform/gtk/x/c.h": ["platform/gtk/d.h"],
                           "platform/gtk/d.h": ["platform/a.h"]})
        self.assertEqual(code, 1, out)
        self.assertIn("include cycle between folders: platform -> platform/gtk/x -> platform/gtk -> platform", out)

    def test_sub_folders_that_include_only_downwards_pass(self):
        code, out = check({"platform/a.h": ["core/c.h"], "platform/linux/b.cpp": ["platform/a.h", "core/c.h"],
                           "platform/gtk/x/c.h": ["platform/gtk/d.h", "platform/linux/b.h"], "core/c.h": []})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
