"""The bench's record layouts (bench/records.py) against the C++ records:
every field's offset and size and every record's size as the compiler lays
them out, printed by the record_layouts program (path in RECORD_LAYOUTS).

    RECORD_LAYOUTS=build/tests/bench/record_layouts \
        python3 -m unittest discover -s tests/bench -p 'test_records.py'
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import records  # noqa: E402

# Fields only the Python side names: the alignment padding behind the last
# C++ member.
PADDING = {("q7_kernel_info_t", "_tail")}


def cxx_layouts():
    out = subprocess.run([os.environ["RECORD_LAYOUTS"]], check=True, capture_output=True,
                         text=True).stdout
    sizes, fields = {}, {}
    for line in out.splitlines():
        record, field, *numbers = line.split()
        if field == "sizeof":
            sizes[record] = int(numbers[0])
        else:
            fields[(record, field)] = tuple(int(n) for n in numbers)
    return sizes, fields


class Record_layouts(unittest.TestCase):
    def test_python_records_equal_the_cxx_records(self):
        sizes, fields = cxx_layouts()
        python = {r.name: r for r in records.ALL}
        self.assertEqual(sorted(sizes), sorted(python), "records on one side only")
        for name, record in python.items():
            with self.subTest(record=name):
                self.assertEqual(sizes[name], record.size, "sizeof")
                mine = {(name, f): (record.offset(f), record.field_size(f))
                        for f, _ in record.fields if (name, f) not in PADDING}
                theirs = {k: v for k, v in fields.items() if k[0] == name}
                self.assertEqual(theirs, mine)


if __name__ == "__main__":
    unittest.main()
