#!/usr/bin/env python3
"""The layering check on a small tree with one fault of each kind
(layering_fixture/): it must name each of them and only them."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "layering_fixture")

EXPECTED = [
    "link cycle: fx_ring_a -> fx_ring_b -> fx_ring_a",
    # A lower library's header that reaches up.
    "fx/include/fx/low/low.hpp:3: fx_low includes fx/mid/mid.hpp of fx_mid, which fx_low does not link",
    "fx/include/fx/stray/stray.hpp: the header belongs to no library: list it in the sources of its library",
    "fx/low/low.cpp:2: fx_low includes ../tests/helper.hpp, a test helper, which only test programs may include",
    # fx_mid links fx_low privately: fx_top, linking fx_mid, does not get it.
    "fx/top/top.cpp:3: fx_top includes fx/low/low.hpp of fx_low, which fx_top does not link",
    "fx/top/top.cpp:4: fx_top includes fx/stray/stray.hpp, which belongs to no library: "
    "list it in the sources of its library",
    # Two libraries of app/lower, one below app/upper and one above it: the
    # targets form no cycle, the folders do.
    "folder circle: app/lower -> app/upper (app/lower/start.cpp:1 includes upper/upper.hpp), "
    "and app/upper reaches app/lower",
    "folder circle: app/upper -> app/lower (app/upper/upper.cpp:1 includes lower/core.hpp), "
    "and app/lower reaches app/upper",
]


class CheckLayering(unittest.TestCase):
    def run_check(self, *folders):
        return subprocess.run(
            [sys.executable, os.path.join(HERE, "check_layering.py"), "--targets",
             os.path.join(FIXTURE, "targets.json"), "--source-dir", FIXTURE, *folders],
            capture_output=True, text=True, timeout=60)

    def test_names_every_fault_with_file_line_and_targets(self):
        for folders in ((), ("fx", "app")):
            result = self.run_check(*folders)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout.splitlines(), EXPECTED)

    def test_checks_only_the_files_of_the_folders_it_is_given(self):
        # The cycle is in the link graph as a whole; the files of fx/ and
        # app/ are not looked at.
        result = self.run_check("elsewhere")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [EXPECTED[0]])


if __name__ == "__main__":
    unittest.main()
