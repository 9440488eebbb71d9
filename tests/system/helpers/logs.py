"""Reading the program's JSON-lines log files while it runs, and waiting for events in them."""

import glob
import json
import os
import time

POLL = 0.02


class LogTimeout(AssertionError):
    pass


def _matches(value, want):
    return want(value) if callable(want) else value == want


class LogEvent(dict):
    """One log line: the parsed object plus its position in the run (`index`)."""

    index = -1

    @property
    def message(self):
        return self.get("fields", {}).get("message")

    @property
    def fields(self):
        return self.get("fields", {})

    def __repr__(self):
        return f"LogEvent#{self.index}({json.dumps(dict(self), ensure_ascii=False)})"


class LogReader:
    """Follows every `ve-zirezuzira.<date>.log` in `log_dir` (a run may cross UTC midnight).

    Matching takes level, target, message (each an exact value or a predicate) and fields (a dict
    of name -> exact value or predicate, all of which must match)."""

    def __init__(self, log_dir, barrier=None):
        self.log_dir = log_dir
        # A callable that makes the program log a line now and returns the index after it (or
        # None); mark() uses it so that no line logged before the mark can turn up after it.
        self.barrier = barrier
        self.events = []
        self.bad_lines = []
        self._offsets = {}
        self._partial = {}

    def refresh(self):
        for path in sorted(glob.glob(os.path.join(self.log_dir, "ve-zirezuzira.*.log"))):
            try:
                with open(path, "rb") as f:
                    f.seek(self._offsets.get(path, 0))
                    chunk = f.read()
            except FileNotFoundError:
                continue
            if not chunk:
                continue
            self._offsets[path] = self._offsets.get(path, 0) + len(chunk)
            data = self._partial.pop(path, b"") + chunk
            lines = data.split(b"\n")
            if lines[-1]:
                self._partial[path] = lines[-1]  # the writer has not finished this line yet
            for raw in lines[:-1]:
                if not raw.strip():
                    continue
                try:
                    event = LogEvent(json.loads(raw))
                except ValueError:
                    self.bad_lines.append(raw)
                    continue
                event.index = len(self.events)
                self.events.append(event)
        return self.events

    def mark(self):
        """A position before every event logged from now on and after every event logged so far
        (as far as the barrier can tell): pass as `since` to see only later ones."""
        if self.barrier is not None:
            index = self.barrier()
            if index is not None:
                return index
        self.refresh()
        return len(self.events)

    @staticmethod
    def match(event, level=None, target=None, message=None, fields=None):
        if level is not None and not _matches(event.get("level"), level):
            return False
        if target is not None and not _matches(event.get("target"), target):
            return False
        if message is not None and not _matches(event.message, message):
            return False
        if fields:
            have = event.fields
            for name, want in fields.items():
                if name not in have or not _matches(have[name], want):
                    return False
        return True

    def find_all(self, since=0, **criteria):
        self.refresh()
        return [e for e in self.events[since:] if self.match(e, **criteria)]

    def find(self, since=0, **criteria):
        found = self.find_all(since=since, **criteria)
        return found[0] if found else None

    def wait_for(self, timeout=5.0, since=0, **criteria):
        """The first matching event at or after `since`; raises LogTimeout when none comes."""
        deadline = time.monotonic() + timeout
        scanned = since
        while True:
            self.refresh()
            for e in self.events[scanned:]:
                if self.match(e, **criteria):
                    return e
            scanned = max(scanned, len(self.events))
            if time.monotonic() >= deadline:
                raise LogTimeout(f"no log event {criteria} within {timeout} s; last lines:\n"
                                 + self.tail(15))
            time.sleep(POLL)

    def wait_for_count(self, count, timeout=5.0, since=0, **criteria):
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(since=since, **criteria)
            if len(found) >= count:
                return found
            if time.monotonic() >= deadline:
                raise LogTimeout(f"{len(found)} of {count} log events {criteria} within "
                                 f"{timeout} s; last lines:\n" + self.tail(15))
            time.sleep(POLL)

    def tail(self, n=40):
        self.refresh()
        return "\n".join(json.dumps(dict(e), ensure_ascii=False) for e in self.events[-n:])
