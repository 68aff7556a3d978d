#!/usr/bin/env python3
"""Side-by-side run of Tessary's usage summary and ccusage on the same synthetic history.

On the ~1 GiB Claude Code history of compare_claude_code_readers.py (generated once, the page
cache warmed), measures in one run: `get_agent_usage_summary` through the router (bench_agent_usage
summary: a cold call, a warm re-scan with the cache filled, and a re-scan after appending one line
to one log) and `ccusage daily --offline --json` (pinned in bench/ccusage/package-lock.json,
installed with `npm ci` on first use; it reads CLAUDE_CONFIG_DIR). Wall time, the child's peak RSS
and the input, output and cache-read totals of both, which must agree. With --all-agents it also
generates a history of every agent that has a generator and times each reader's scan.

    bench/compare_agent_usage.py [--build build] [--work /tmp/tessary-claude-bench] [--all-agents]
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare_claude_code_readers import ROOT, ccusage_path, generate, logs_of, run_ccusage, run_timed  # noqa: E402

TOKEN_KEYS = ["inputTokens", "outputTokens", "cacheReadTokens"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default="/tmp/tessary-claude-bench")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer-runs", type=int, default=2)
    parser.add_argument("--all-agents", action="store_true")
    parser.add_argument("--agents-mib", type=int, default=256)
    args = parser.parse_args()

    build = Path(args.build)
    reader_bench = build / "bench" / "bench_claude_code_reader"
    usage_bench = build / "bench" / "bench_agent_usage"
    ccusage = ccusage_path()
    work = Path(args.work)
    history = work / "many" / ".claude"
    generate(reader_bench, history, args.mib, False)
    logs = logs_of(history)
    total_bytes = sum(os.path.getsize(p) for p in logs)
    subprocess.run(["cat"] + logs, stdout=subprocess.DEVNULL, check=True)  # warm the page cache

    ours_runs = []
    for _ in range(args.runs):
        wall, rss, code, out = run_timed([str(usage_bench), "summary", str(history.parent)])
        if code != 0:
            sys.exit(f"bench_agent_usage failed (exit {code})")
        ours_runs.append((wall, rss, code, out))
    ours = min(ours_runs, key=lambda r: json.loads(r[3])["cold_seconds"])
    figures = json.loads(ours[3])
    peer, peer_runs, peer_totals = run_ccusage(ccusage, history, args.peer_runs)

    print(f"\nHistory: {len(logs)} logs, {total_bytes / 2**30:.3f} GiB; {os.cpu_count()} cores; "
          f"load average {os.getloadavg()[0]:.1f}\n")
    print("| | wall s | peak RSS MiB | " + " | ".join(TOKEN_KEYS) + " |")
    print("|---|---|---|" + "---|" * len(TOKEN_KEYS))
    tokens = " | ".join(str(figures[k]) for k in TOKEN_KEYS)
    print(f"| Tessary get_agent_usage_summary, cold (process start to answer) | {ours[0]:.3f} | {ours[1]:.1f} | {tokens} |")
    print(f"| Tessary, the cold call alone | {figures['cold_seconds']:.3f} | {figures['cold_peak_rss_mib']:.1f} | | | |")
    print(f"| Tessary, warm re-scan ({figures['warm_files_read']} files read) | {figures['warm_seconds']:.4f} | | | | |")
    print(f"| Tessary, after appending to one log ({figures['appended_files_read']} file read) | "
          f"{figures['appended_seconds']:.4f} | | | | |")
    peer_tokens = " | ".join(str(peer_totals.get(k, "-")) for k in TOKEN_KEYS)
    print(f"| ccusage 18.0.11 daily --offline --json | {peer[0]:.3f} | {peer[1]:.1f} | {peer_tokens} |")
    agree = all(figures.get(k) == peer_totals.get(k) for k in TOKEN_KEYS)
    print(f"\nall runs, ours (s, process): {', '.join(f'{r[0]:.3f}' for r in ours_runs)}; "
          f"ccusage (s): {', '.join(f'{r[0]:.1f}' for r in peer_runs)}")
    print(f"speed-up over ccusage: {peer[0] / ours[0]:.1f}x; token totals agree: {'yes' if agree else 'NO'}")

    if args.all_agents:
        home = work / f"agents-{args.agents_mib}"
        stamp = home / ".generated"
        if not stamp.exists():
            subprocess.run([str(usage_bench), "generate-all", str(home), str(args.agents_mib)], check=True)
            readers_bench = build / "bench" / "bench_copilot_gemini_readers"
            subprocess.run([str(readers_bench), "generate-copilot", str(home / ".copilot")], check=True)
            subprocess.run([str(readers_bench), "generate-gemini", str(home / ".gemini")], check=True)
            stamp.touch()
        subprocess.run(["sh", "-c", f'find "{home}" -type f -exec cat {{}} + > /dev/null'], check=True)
        wall, rss, code, out = run_timed([str(usage_bench), "agents", str(home)])
        print(f"\nAll agents (Claude Code and Codex CLI {args.agents_mib} MiB each, OpenCode 10,000 sessions, "
              "Copilot CLI 2,000 sessions of 500 MiB, Gemini CLI 2,000 chats), each reader alone, then merged:")
        print("| agent | sessions | cold s | warm s |\n|---|---|---|---|")
        for row in json.loads(out):
            print(f"| {row['agent']} | {row['sessions']} | {row['cold_seconds']:.3f} | {row['warm_seconds']:.4f} |")
        print(f"peak RSS of that process: {rss:.1f} MiB")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
