#!/usr/bin/env python3
"""Byte-for-byte comparison of the replies of two tessary-mcp builds.

A change made for speed must not change a reply. This makes a database with the application's
migrations (build/tessary-test-init-db), fills it with the 1,000 schedules of mcp_round_trip and
then with rows that are hard to write: every byte value, multi-byte characters cut short or out of
range at each place of a sixteen-byte block, NUL and control bytes, quotes and backslashes, a
100 KB text, floating-point and integer edge values, NULLs, rows of the wrong type (left out of the
list), schedules created at the same time and stored out of order, another owner's schedules. Each
build answers the same requests (initialize, list_schedules, tools/list, ping, an unknown method,
text that is not JSON) in both framings, once on the plain 1,000 schedules and once with the odd
rows added; the replies must be the same bytes.

usage: bench/mcp_reply_compare.py --before /tmp/old/tessary-mcp [--after build/tessary-mcp]
"""
import argparse
import os
import random
import sqlite3
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OWNER = "LOCAL_ANONYMOUS"

REQUESTS = [
    b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_schedules","arguments":{}}}',
    b'{"jsonrpc":"2.0","id":"s\\u00e9\\"x","method":"tools/call","params":{"name":"list_schedules"}}',
    b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
    b'{"jsonrpc":"2.0","id":-7.5,"method":"tools/list"}',
    b'{"jsonrpc":"2.0","id":"p","method":"ping"}',
    b'{"jsonrpc":"2.0","id":12345678901234,"method":"ping"}',
    b'{"jsonrpc":"2.0","id":3,"method":"no/such/method"}',
    b"not json",
]


def the_bench_schedules(db):
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO scheduled_commands (id, name, command, working_directory, cron_expression, owner_id, "
        "created_at, updated_at, next_run_at, timezone, env_vars) SELECT 'sched-' || printf('%08d', i), "
        "'Schedule ' || i, 'cd ~/project && make test-' || i, '~/project', '*/5 * * * *', 'LOCAL_ANONYMOUS', "
        "1700000000000 + i, 1700000000000 + i, 1800000000000 + i, 'Europe/Berlin', '{\"CI\":\"1\"}' FROM n")


def odd_schedules(db):
    rnd = random.Random(7)
    count = [0]
    raw = []

    def add(created, **columns):
        count[0] += 1
        row = dict(id=f"odd-{count[0]:04d}", name=f"odd {count[0]}", command="true", working_directory="~",
                   cron_expression="* * * * *", owner_id=OWNER, created_at=created, updated_at=created)
        row.update(columns)
        db.execute(f"INSERT INTO scheduled_commands ({','.join(row)}) VALUES ({','.join('?' * len(row))})",
                   list(row.values()))
        return row["id"]

    def add_bytes(created, column, data, **columns):
        raw.append((add(created, **columns), column, data))

    every_byte = bytes(range(256))
    for place in range(18):
        add_bytes(1700000000500, "name", b"x" * place + every_byte + b'\\"' * place)
        add_bytes(1700000000400 + place, "command",
                  b"abc" * place + "é漢😀".encode() + b"\x00\x01\x1f\x7f" + b"q" * place)
    for sequence in [b"\xc3", b"\xe6\xbc", b"\xf0\x9f\x98", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                     b"\xf8\x88\x80\x80\x80", b"\xe0\x80\xaf", b"\xef\xbf\xbf", b"\xf4\x8f\xbf\xbf", b"\x80",
                     b"\xbf", b"\xfe\xff"]:
        for pad in (0, 13, 14, 15, 16, 31):
            add_bytes(1700000000300, "env_vars", b"p" * pad + sequence + b"tail", timezone="Europe/Berlin")
            add_bytes(1700000000300, "working_directory", b"p" * pad + sequence)
    alphabet = b'abc"\\\n\t\x00\x05\x7f\xc3\xa9\xe6\xbc\xa2\xff\xf0\x9f\x98\x80 {}:,'
    for _ in range(200):
        data = bytes(rnd.choice(alphabet) for _ in range(rnd.randint(0, 90)))
        column = rnd.choice(["name", "command", "condition_command", "last_status", "flow_group_id"])
        add_bytes(1700000000000 + rnd.randint(0, 2000), column, data)
    add_bytes(1700000000200, "command", (b"a" * 5000 + b'"') * 20)
    for value in [0.1, -0.0, 1e20, 1e21, 1e-7, 123456789.125, 1e308, 5, -3, 2**53, 1.5e-300, float("inf"),
                  float("-inf"), 3.0]:
        add(1700000000150, flow_x=value, flow_y=-value, long_run_multiplier=value, flow_group_id=None)
    for value in [0, -1, 2**63 - 1, -2**63, 2147483647, -2147483648]:
        small = max(min(value, 2147483647), -2147483648)
        add(1700000000160, timeout_seconds=value, last_run_at=value, next_run_at=None, retry_count=small,
            is_enabled=small, condition_timeout_seconds=None, idle_timeout_seconds=value)
    # Rows the list leaves out: a value of the wrong type or out of range.
    add(1700000000170, retry_count=2147483648)
    add(1700000000170, is_enabled=-2147483649)
    add(1700000000170, timeout_seconds="12x")
    add(1700000000170, flow_x="abc")
    add("created as text")
    add(1700000000170, last_run_at=1.5)
    blob = add(1700000000170)
    db.execute("UPDATE scheduled_commands SET name = CAST(name AS BLOB) WHERE id = ?", (blob,))
    # Schedules of the same time, stored out of order; another owner's; the newest and the oldest.
    for k in range(30):
        add(1700000000000 + rnd.choice([5, 5, 5, 900, 1001, 1001, 0]), name=f"tie {k}")
    add(1700000000999, owner_id="someone-else")
    add(1799999999999, name="newest")
    add(1000, name="oldest")
    for row_id, column, data in raw:
        db.execute(f"UPDATE scheduled_commands SET {column} = CAST(? AS TEXT) WHERE id = ?", (data, row_id))


def replies(binary, home):
    env = dict(os.environ, HOME=os.path.join(home, "home"), XDG_DATA_HOME=os.path.join(home, "data"))
    stream = (b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
              b'"capabilities":{},"clientInfo":{"name":"compare","version":"1"}}}\n'
              b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    stream += b"".join(request + b"\n" for request in REQUESTS)
    stream += b"".join(b"Content-Length: %d\r\n\r\n" % len(request) + request for request in REQUESTS)
    done = subprocess.run([binary], input=stream, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=120, check=False)
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", default=os.path.join(ROOT, "build", "tessary-mcp"))
    parser.add_argument("--init-db", default=os.path.join(ROOT, "build", "tessary-test-init-db"))
    args = parser.parse_args()
    same = True
    with tempfile.TemporaryDirectory(prefix="tessary-compare-") as home:
        path = os.path.join(home, "data", "app.tessary", "tessary.db")
        subprocess.run([args.init_db, path], check=True)
        db = sqlite3.connect(path)
        the_bench_schedules(db)
        db.commit()
        for name, fill in [("the bench's schedules", None), ("with odd rows", odd_schedules)]:
            if fill:
                fill(db)
                db.commit()
            before, after = replies(args.before, home), replies(args.after, home)
            lists = before.count(b'"content":[{"text":"[')
            if before == after and lists == 4:
                print(f"{name}: the same {len(before)} bytes ({lists} lists)")
                continue
            same = False
            where = next((i for i, (a, b) in enumerate(zip(before, after)) if a != b), min(len(before), len(after)))
            print(f"{name}: DIFFERENT ({len(before)} vs {len(after)} bytes, {lists} lists before), "
                  f"first at byte {where}: {before[max(0, where - 60):where + 60]!r} vs "
                  f"{after[max(0, where - 60):where + 60]!r}")
        db.close()
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
