"""Building blocks of the system tests; the fixtures in ../conftest.py put them together."""
