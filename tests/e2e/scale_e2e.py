"""A library of 20,000 snippets in the real program: the palette holds them and the main page still
answers, keys walk the list and copy the row they reach, a typed query narrows it, and the library
page scrolls to its last row and selects it. The library is written into the SQLite file before
the program starts, as a user's years of snippets would be there."""
import sqlite3
import subprocess
import time

from run_e2e import expect_equal, stop_group, wait_for, wait_for_main_window_in_front
from library_e2e import switch_to_main
import palette_e2e as palette  # attributes read at run time: the modules import each other

__all__ = ["test_palette_and_library_stay_usable_with_20000_snippets"]

LIBRARY_SIZE = 20_000


def _first_start(world):
    """The program's first start makes the database; the first run is finished and one snippet made
    so that the generated rows carry the owner the program gives its own."""
    session = world.start_session()
    session.switch_to_page("/index.html")
    palette._ok(session.invoke("update_settings", {"input": {"onboardingComplete": True, "language": "en"}}),
        "update_settings")
    palette._ok(session.invoke("create_snippet", {"input": {"title": "first", "command": "true"}}), "create_snippet")
    session.close()
    world.session = None
    # The driver and the program it started go; the keyring (started first) stays.
    for process in world.processes[1:]:
        stop_group(process)
    del world.processes[1:]
    time.sleep(0.5)


def _write_library(database, count):
    db = sqlite3.connect(database)
    owner = db.execute("SELECT owner_id FROM snippets LIMIT 1").fetchone()[0]
    db.execute("DELETE FROM snippets")
    now = int(time.time() * 1000)
    db.executemany("INSERT INTO snippets (id, title, command, notes, is_pinned, created_at, updated_at, owner_id) "
                   "VALUES (?, ?, ?, ?, 0, ?, ?, ?)",
                   ((f"gen-{i:05d}", f"generated item {i:05d}", f"echo generated {i:05d} --done", f"notes of {i:05d}",
                     now - i * 1000, now - i * 1000, owner) for i in range(count)))
    db.commit()
    db.close()


def _clipboard(world):
    """The clipboard's text as another X client reads it."""
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=world.env, capture_output=True,
                            text=True, timeout=10)
    return result.stdout


def _selected_title(session):
    return session.run("return document.querySelector('.palette__row--selected .palette__row-title')?.textContent;")


def test_palette_and_library_stay_usable_with_20000_snippets(world):
    _first_start(world)
    _write_library(world.database(), LIBRARY_SIZE)
    session = world.start_session()
    session.switch_to_page("/index.html")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"workspace-slot\"]');"), 60,
             "the workspace drawn")
    wait_for_main_window_in_front(world)  # else its late start-up focus takes the target's
    palette._seed(session)
    # The palette's own order of the whole library, as its first load gets it.
    order = palette._ok(session.invoke("search_snippets", {"query": ""}), "search_snippets")
    expect_equal(len(order), LIBRARY_SIZE, "snippets in the library")

    target = palette.Target(world, world.app)
    palette._summon_palette(world, session, target)
    wait_for(lambda: (session.run("return document.querySelector('[data-testid=\"palette-count\"]')?.textContent;")
                      or "").startswith(f"{LIBRARY_SIZE} "), 60, "the palette's count of the whole library")
    drawn = session.run("return document.querySelectorAll('.palette__row').length;")
    if not 0 < drawn < 200:
        sizes = session.run("const l = document.querySelector('.palette__list'); return [l.clientHeight, l.scrollHeight,"
                            " innerHeight, document.visibilityState, getComputedStyle(l).overflowY];")
        raise AssertionError(f"the palette drew {drawn} rows of {LIBRARY_SIZE} (list, page: {sizes})")

    # The main page, in the same web process, answers while the palette holds the library.
    switch_to_main(session)
    expect_equal(session.run("return 6 * 7;"), 42, "a script in the main page")
    session.switch_to_page("/palette")

    palette._type(world, "12345")
    wait_for(lambda: palette._rows(session) == ["generated item 12345"], 30, "the list narrowed to the typed query")
    palette._key(world, *["BackSpace"] * 5)
    wait_for(lambda: _selected_title(session) == order[0]["title"], 30, "the whole library again, its first row selected")
    palette._key(world, *["Down"] * 50)
    wait_for(lambda: _selected_title(session) == order[50]["title"], 30, "the 51st row selected")
    palette._key(world, "Return")
    wait_for(lambda: palette._usages(world, order[50]["id"]) == ["copy"], 15, "the copy usage")
    expect_equal(_clipboard(world), order[50]["command"], "the clipboard after Return on the 51st row")


    # The library page, scrolled to its end, draws its last row; a press selects it.
    switch_to_main(session)
    session.run("history.pushState({}, '', '/library'); dispatchEvent(new PopStateEvent('popstate')); return true;")
    wait_for(lambda: session.run("return !!document.querySelector('.snippet-row');"), 30, "the library's rows")
    last = session.run("const ids = [...document.querySelectorAll('.snippet-row')].map((r) => r.dataset.snippetId);"
                       "return ids.length;")
    if not 0 < last < 200:
        raise AssertionError(f"the library page drew {last} rows of {LIBRARY_SIZE}")
    oldest = f"gen-{LIBRARY_SIZE - 1:05d}"

    def scrolled_to_end():
        return session.run("const s = document.querySelector('.snippet-list__scroller');"
                           "s.scrollTop = s.scrollHeight; const rows = document.querySelectorAll('.snippet-row');"
                           "return rows[rows.length - 1]?.dataset.snippetId;") == oldest
    wait_for(scrolled_to_end, 30, "the last row drawn at the end of the list")
    row = session.command("POST", "/element", {"using": "css selector",
                                               "value": f'.snippet-row[data-snippet-id="{oldest}"]'})
    session.command("POST", f"/element/{list(row.values())[0]}/click", {})
    wait_for(lambda: session.run(f"return document.querySelector('.snippet-row[data-snippet-id=\"{oldest}\"]')"
                                 "?.getAttribute('aria-selected');") == "true", 15, "the last row selected")
    # The list holds rows without notes; the editor shows the snippet's whole record, read on selection.
    wait_for(lambda: session.run("return document.querySelector('[data-testid=\"editor-notes\"]')?.value;")
             == f"notes of {LIBRARY_SIZE - 1:05d}", 15, "the selected snippet's notes in the editor")
    switch_to_main(session)
    expect_equal(session.run("return 6 * 7;"), 42, "a script in the main page after the library")

    # A change made elsewhere reloads the whole library in the page and in the Commands panel's store;
    # the page answers while the answer is read, and then counts the new snippet.
    palette._ok(session.invoke("create_snippet", {"input": {"title": "made elsewhere", "command": "true"}}),
                "create_snippet")
    session.run("return window.__tessaryEmit('snippets-changed', null), true;")
    expect_equal(session.run("return 6 * 7;"), 42, "a script in the main page while the library reloads")
    wait_for(lambda: session.run("return document.querySelector('[data-testid=\"snippet-count\"]')?.textContent;")
             == f"{LIBRARY_SIZE + 1} commands", 60, "the reloaded count")
    expect_equal(session.run("return document.querySelector('[data-testid=\"editor-notes\"]')?.value;"),
                 f"notes of {LIBRARY_SIZE - 1:05d}", "the selected snippet still in the editor after the reload")
