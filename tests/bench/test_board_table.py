"""The boards' table (tools/boards.tsv) as its three readers see it: the
bench's boards, `plan`'s and `run`'s (the image tool's path in IMAGE_TOOL).

    IMAGE_TOOL=build/ignistart-image \
        python3 -m unittest discover -s tests/bench -p 'test_board_table.py'
"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import board  # noqa: E402

TOOL = os.environ.get("IMAGE_TOOL", "ignistart-image")


def tool(*args):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True)


def help_boards(command):
    text = tool(command, "--help").stdout
    return text.split("\nBoards:\n", 1)[1].split("\n\n", 1)[0].split()


class Board_table(unittest.TestCase):
    def test_the_bench_boots_the_emulated_boards_as_the_table_says(self):
        emulated = {name: row for name, row in board.TABLE_ROWS.items() if row["run"]}
        self.assertEqual(set(board.BOARDS), set(emulated))
        for name, b in board.BOARDS.items():
            row = emulated[name]
            self.assertEqual((b.qemu, b.machine, b.cpus), (row["qemu"], name, row["cpus"]), name)
            self.assertEqual(b.serial[-1], "stdio", name)
            self.assertEqual(len(b.serial), 2 if row["console"] == "mini-uart" else 1, name)

    def test_plan_knows_every_board_and_run_the_emulated_ones(self):
        self.assertEqual(help_boards("plan"), list(board.TABLE_ROWS))
        self.assertEqual(help_boards("run"),
                         [name for name, row in board.TABLE_ROWS.items() if row["run"]])

    def test_run_names_the_emulated_board_for_the_others(self):
        for name, row in board.TABLE_ROWS.items():
            if row["run"]:
                continue
            with self.subTest(name):
                self.assertTrue(board.TABLE_ROWS[row["machine"]]["run"])
                r = tool("run", "image.bin", "--board", name)
                self.assertEqual(r.returncode, 2)
                self.assertRegex(r.stderr, "^ignistart-image: run: the %s is not emulated .*"
                                 "--board %s," % (re.escape(name), row["machine"]))


if __name__ == "__main__":
    unittest.main()
