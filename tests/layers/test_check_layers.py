#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it refuses."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


class CheckLayers(unittest.TestCase):
    def crossings(self, files):
        with tempfile.TemporaryDirectory() as d:
            src = pathlib.Path(d)
            for rel, text in files.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_text(text, encoding="utf-8")
            return check_layers.crossings(src)

    def test_includes_within_the_layers_pass(self):
        self.assertEqual(self.crossings({
            "model/keys.hpp": '#include "result.hpp"\n#include <string>\n',
            "engine/play.cpp": '#include "engine/play.hpp"\n#include "store/store.hpp"\n'
                               '#include "platform/input.hpp"\n#include "beside.hpp"\n',
            "engine/beside.hpp": "",
            "platform/linux/gtk/tray.cpp": '#include "platform/linux/x11/x11_backend.hpp"\n',
        }), [])

    def test_a_climb_back_up_or_into_a_backend_is_refused(self):
        cases = [
            ("model/keys.cpp", "engine/play.hpp"),          # a value reaching the engine
            ("exchange/import.cpp", "engine/record_filter.hpp"),
            ("store/store.cpp", "commands/dispatch.hpp"),
            ("engine/play.cpp", "platform/linux/x11/x11_injector.hpp"),
            ("platform/input.hpp", "engine/play.hpp"),      # an interface knowing the engine
            ("platform/linux/x11/x11_keys.cpp", "platform/linux/gtk/gtk_app.hpp"),
        ]
        for rel, header in cases:
            with self.subTest(file=rel, header=header):
                found = self.crossings({rel: f'#include "{header}"\n'})
                self.assertEqual(len(found), 1, found)
                self.assertIn(header, found[0])

    def test_a_listed_crossing_once_moved_must_leave_the_list(self):
        found = self.crossings({"platform/updater.hpp": '#include "result.hpp"\n'})
        self.assertEqual(len(found), 1, found)
        self.assertIn("take it out of MOVING", found[0])


if __name__ == "__main__":
    unittest.main()
