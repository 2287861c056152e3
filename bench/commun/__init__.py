"""What the benchmarks share. The tests' helpers (python/tests/aides.py:
waits, the lab server's launcher, the browser) serve the benchmarks too:
importing this package puts them within reach, as ``aides``."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "python" / "tests"))
