"""End-to-end checks of the diff windows in the real program, on a repository made for the test.

These tests use the harness of run_e2e.py (World, WebDriverSession, wait_for, expect_equal); that
module collects them with `from diff_e2e import *` before it lists its TESTS.
"""
import os
import subprocess

from run_e2e import expect_equal, wait_for

IDENTITY = ["-c", "user.name=Ada Tester", "-c", "user.email=ada@example.com", "-c", "commit.gpgsign=false"]


def _git(world, repo, *args):
    result = subprocess.run(["git", "-C", repo, *IDENTITY, *args], env=world.env, capture_output=True, text=True)
    expect_equal(result.returncode, 0, f"git {args[0]}: {result.stderr}")
    return result.stdout.strip()


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as handle:
        handle.write(text)


def _repository(world):
    """Three changed files: a.txt with two separate changes, b.txt and c.txt with one each."""
    repo = os.path.join(world.root, "my project")
    os.makedirs(repo)
    _git(world, repo, "init", "-q", "-b", "main")
    lines = [f"line {n}" for n in range(1, 41)]
    _write(os.path.join(repo, "a.txt"), "\n".join(lines) + "\n")
    _write(os.path.join(repo, "b.txt"), "bee\n")
    _write(os.path.join(repo, "c.txt"), "sea\n")
    _write(os.path.join(repo, "docs", "guide.md"), "# Guide\n")
    _git(world, repo, "add", "-A")
    _git(world, repo, "commit", "-q", "-m", "base")
    _write(os.path.join(repo, "docs", "guide.md"), "# Guide\n\nRead me.\n")
    _git(world, repo, "commit", "-q", "-am", "guide")
    lines[1] = "line two"
    lines[35] = "line thirty-six"
    _write(os.path.join(repo, "a.txt"), "\n".join(lines) + "\n")
    _write(os.path.join(repo, "b.txt"), "bee\nbuzz\n")
    _write(os.path.join(repo, "c.txt"), "sea\nshore\n")
    return repo


def _shown(session):
    return session.run(
        "const page = document.querySelector('[data-testid=\"diff-page\"]');"
        "const region = document.querySelector('[data-testid=\"diff-region\"]');"
        "return page && region && !page.dataset.loading ? [page.dataset.file, region.textContent, location.search] : null;")


def _press(session, key):
    session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})


def _screenshot(session, name):
    """The page as drawn, into $TESSARY_E2E_SHOTS when that names a folder (for looking at it)."""
    folder = os.environ.get("TESSARY_E2E_SHOTS")
    if folder:
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(session.screenshot())


def _flash(session):
    return session.run("const f = document.querySelector('[data-testid=\"diff-flash\"]'); return f && f.dataset.flash;")


def test_diff_window_walks_the_working_tree_and_opens_commits(world):
    repo = _repository(world)
    session = world.start_session()
    session.switch_to_page("/index.html")
    expect_equal(session.invoke("open_diff_window", {"repoRoot": repo, "filePath": "a.txt"}),
                 {"ok": True, "value": None}, "open_diff_window")
    wait_for(lambda: world.visible("^Diff: a.txt$"), 15, "the diff window on screen")
    session.switch_to_page("/diff?repo=")
    query = "?repo=" + repo.replace("/", "%2F").replace(" ", "%20")
    wait_for(lambda: _shown(session) == ["a.txt", "1/2", query + "&file=a.txt"], 20, "a.txt at its first change")
    wait_for(lambda: session.run("const i = document.querySelector('[data-testid=\"diff-file-index\"]');"
                                 "return i && i.textContent.endsWith(' 1/3');"), 10, "the file index")
    # The page is its window's: its label is diff-0, and it may not ask for key status.
    expect_equal(session.invoke("byok_key_status"),
                 {"ok": False, "error": 'Not allowed: window "diff-0" may not call "byok_key_status"'},
                 "byok_key_status from the diff page")
    _screenshot(session, "diff-working-tree.png")

    _press(session, "j")
    wait_for(lambda: (_shown(session) or [None, None])[1] == "2/2", 10, "the second change of a.txt")
    _press(session, "j")
    wait_for(lambda: _shown(session) == ["b.txt", "1/1", query + "&file=b.txt"], 10, "b.txt with the query rewritten")
    _press(session, "k")
    wait_for(lambda: _shown(session) == ["a.txt", "2/2", query + "&file=a.txt"], 10, "back to a.txt's last change")
    _press(session, "j")
    wait_for(lambda: (_shown(session) or [None])[0] == "b.txt", 10, "b.txt again")
    _press(session, "j")
    wait_for(lambda: (_shown(session) or [None])[0] == "c.txt", 10, "c.txt")
    _press(session, "j")
    wait_for(lambda: _flash(session) == "noMoreChanges", 5, "the end of the changes")
    _screenshot(session, "diff-no-more-changes.png")
    expect_equal(_shown(session)[0], "c.txt", "the file after the last change")

    commit = _git(world, repo, "rev-parse", "HEAD")
    session.switch_to_page("/index.html")
    expect_equal(session.invoke("open_commit_diff_window",
                                {"repoPath": repo, "commitHash": commit, "filePath": "docs/guide.md"}),
                 {"ok": True, "value": None}, "open_commit_diff_window")
    wait_for(lambda: world.visible(f"^guide.md @ {commit[:7]}$"), 15, "the commit's diff window")
    session.switch_to_page("/diff?repo=" + query[len("?repo="):] + "&file=docs%2Fguide.md&commit=")
    wait_for(lambda: (_shown(session) or [None, None])[:2] == ["docs/guide.md", "1/1"], 20, "the commit's change")
    _screenshot(session, "diff-commit.png")
