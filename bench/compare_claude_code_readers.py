#!/usr/bin/env python3
"""Side-by-side run of Tessary's Claude Code reader and ccusage on the same synthetic history.

Generates (once) a history of about 1 GiB with bench_claude_code_reader, warms the page cache,
then measures wall time and peak memory of: `cat` over every log, our full scan (every
session's totals) and `ccusage daily --offline --json` (pinned in bench/ccusage/package-lock.json,
installed with `npm ci` on first use). The token totals of both must agree. Also reads one 1 GiB log.

    bench/compare_claude_code_readers.py [--build build] [--work /tmp/tessary-claude-bench]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TOKEN_KEYS = ["inputTokens", "outputTokens", "cacheCreationTokens", "cacheReadTokens"]


def run_timed(argv, env=None, timeout=None):
    """Runs argv; returns (wall seconds, the child's peak RSS in MiB, exit code or "timeout", stdout)."""
    started = time.perf_counter()
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
        deadline = started + timeout if timeout else None
        while True:
            if deadline is None:
                _, status, usage = os.wait4(proc.pid, 0)
                break
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid != 0:
                break
            if deadline and time.perf_counter() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                return time.perf_counter() - started, float("nan"), "timeout", b""
            time.sleep(0.002)
        wall = time.perf_counter() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return wall, usage.ru_maxrss / 1024.0, proc.returncode, out.read()


def generate(bench, claude_dir, mib, single):
    stamp = claude_dir / f".generated-{mib}-{'single' if single else 'many'}"
    if stamp.exists():
        return
    if claude_dir.exists():
        shutil.rmtree(claude_dir)
    args = [str(bench), "generate", str(claude_dir), str(mib)] + (["single"] if single else [])
    subprocess.run(args, check=True)
    stamp.touch()


def logs_of(claude_dir):
    return sorted(str(p) for p in (claude_dir / "projects").glob("*/*.jsonl"))


def best(runs):
    return min(runs, key=lambda r: r[0])


def ccusage_path():
    """ccusage's entry script, installed from the committed lock file on first use."""
    ccusage = ROOT / "bench" / "ccusage" / "node_modules" / "ccusage" / "dist" / "index.js"
    if not ccusage.exists():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=ccusage.parents[3], check=True)
    return ccusage


def run_ccusage(ccusage, claude_dir, runs):
    """`ccusage daily --offline --json` on the folder `runs` times: (best run, all runs, its totals)."""
    env = dict(os.environ, CLAUDE_CONFIG_DIR=str(claude_dir), TZ="UTC")
    peer_runs = [run_timed(["node", str(ccusage), "daily", "--offline", "--json"], env=env, timeout=1800)
                 for _ in range(runs)]
    peer = best(peer_runs)
    return peer, peer_runs, json.loads(peer[3])["totals"] if peer[2] == 0 else {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default="/tmp/tessary-claude-bench")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer-runs", type=int, default=2)
    parser.add_argument("--skip-single", action="store_true")
    args = parser.parse_args()

    bench = Path(args.build) / "bench" / "bench_claude_code_reader"
    ccusage = ccusage_path()
    work = Path(args.work)
    history = work / "many" / ".claude"
    generate(bench, history, args.mib, False)
    logs = logs_of(history)
    total_bytes = sum(os.path.getsize(p) for p in logs)

    subprocess.run(["cat"] + logs, stdout=subprocess.DEVNULL, check=True)  # warm the page cache
    cat = best([run_timed(["sh", "-c", 'cat "$@" > /dev/null', "cat"] + logs) for _ in range(args.runs)])
    ours_runs = [run_timed([str(bench), "scan", str(history)]) for _ in range(args.runs)]
    ours = best(ours_runs)
    ours_totals = json.loads(ours[3])
    peer, peer_runs, peer_totals = run_ccusage(ccusage, history, args.peer_runs)

    print(f"\nHistory: {len(logs)} logs, {total_bytes / 2**30:.3f} GiB, "
          f"largest {max(os.path.getsize(p) for p in logs) / 2**20:.0f} MiB; {os.cpu_count()} cores\n")
    print("| reader | wall s (best of runs) | GiB/s | logs/s | peak RSS MiB | " + " | ".join(TOKEN_KEYS) + " |")
    print("|---|---|---|---|---|" + "---|" * len(TOKEN_KEYS))
    def row(name, result, totals):
        wall, rss = result[0], result[1]
        tokens = " | ".join(str(totals.get(k, "-")) for k in TOKEN_KEYS)
        print(f"| {name} | {wall:.3f} | {total_bytes / 2**30 / wall:.2f} | {len(logs) / wall:.0f} | {rss:.1f} | {tokens} |")
    row("cat (page cache)", cat, {})
    row("Tessary full scan", ours, ours_totals)
    row("ccusage 18.0.11 daily", peer, peer_totals)
    agree = all(ours_totals.get(k) == peer_totals.get(k) for k in TOKEN_KEYS)
    print(f"\nall runs, ours (s): {', '.join(f'{r[0]:.3f}' for r in ours_runs)}; "
          f"ccusage (s): {', '.join(f'{r[0]:.1f}' for r in peer_runs)}")
    print(f"speed-up over ccusage: {peer[0] / ours[0]:.1f}x; time against cat: {ours[0] / cat[0]:.2f}x; "
          f"token totals agree: {'yes' if agree else 'NO'}")

    if not args.skip_single:
        single = work / "single" / ".claude"
        generate(bench, single, args.mib, True)
        single_logs = logs_of(single)
        subprocess.run(["cat"] + single_logs, stdout=subprocess.DEVNULL, check=True)
        one = best([run_timed([str(bench), "scan", str(single)]) for _ in range(args.runs)])
        one_totals = json.loads(one[3])
        env = dict(os.environ, CLAUDE_CONFIG_DIR=str(single), TZ="UTC")
        peer_one = run_timed(["node", str(ccusage), "daily", "--offline", "--json"], env=env, timeout=1800)
        size = os.path.getsize(single_logs[0]) / 2**30
        print(f"\nOne log of {size:.3f} GiB:")
        print(f"| reader | wall s | peak RSS MiB | outcome |\n|---|---|---|---|")
        print(f"| Tessary | {one[0]:.3f} | {one[1]:.1f} | {one_totals['sessions']} session, "
              f"{one_totals['outputTokens']} output tokens |")
        outcome = "ok" if peer_one[2] == 0 else f"failed (exit {peer_one[2]})"
        if peer_one[2] == 0:
            outcome += f", {json.loads(peer_one[3])['totals']['outputTokens']} output tokens"
        print(f"| ccusage 18.0.11 | {peer_one[0]:.3f} | {peer_one[1]:.1f} | {outcome} |")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
