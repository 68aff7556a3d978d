"""Large calls through the real page bridge: two calls in a row carrying a million small objects each
are read and answered, a call above the size limit is refused unread with the refusal as its answer,
calls posted as objects instead of one JSON text are refused, and the program answers the next call.
The same large calls posted the way the page's own `invoke` posts them (in pieces) are answered
alike, and a short call made right after them is answered too.

Collected by run_e2e.py with `from bridge_calls_e2e import *`.
"""
from run_e2e import expect_equal

# Sends the calls as the front end does (each one JSON text) and hands back their replies.
POST_LARGE_CALLS = """
const done = arguments[arguments.length - 1];
const items = Array.from({length: 1000000}, (_, i) => ({i}));
const post = (text) => window.webkit.messageHandlers.tessary.postMessage(text)
  .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply), (e) => ({rejected: String(e)}));
const call = JSON.stringify({cmd: 'get_tags', args: {items}, replyAs: 'text'});
const pad = 'x'.repeat(16 * 1024 * 1024);
const over = JSON.stringify({cmd: 'get_tags', args: {pad}});
Promise.all([post(call), post(call), post(over)]).then((replies) => done({size: call.length, over: over.length, replies}));
"""


def test_large_bridge_calls_are_answered_and_one_over_the_limit_refused(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    result = session.run_async(POST_LARGE_CALLS)
    expect_equal(result["size"] < 16 * 1024 * 1024, True, f"a million objects fit the limit ({result['size']} bytes)")
    expect_equal(result["replies"], [{"ok": True, "value": []}, {"ok": True, "value": []},
                                     {"ok": False, "error": f"Invalid call: {result['over']} bytes, at most 16777216"}],
                 "the replies")
    expect_equal(session.invoke("host:app.version"), {"ok": True, "value": "1.16.0"}, "the next call")


# Calls posted as objects (of ten thousand small objects; WebKit alone takes minutes to carry a
# million across as objects): each is refused with the refusal as its answer, never read.
POST_OBJECT_CALLS = """
const done = arguments[arguments.length - 1];
const items = Array.from({length: 10000}, (_, i) => ({i}));
const post = (message) => window.webkit.messageHandlers.tessary.postMessage(message)
  .then((reply) => reply, (e) => ({rejected: String(e)}));
const call = {cmd: 'get_tags', args: {items}, replyAs: 'text'};
Promise.all([post(call), post(call), post({cmd: 'get_tags', args: {}})]).then(done);
"""


def test_calls_posted_as_objects_are_refused_and_the_next_call_answered(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    refusal = {"ok": False, "error": "Invalid call: expected one JSON text {cmd, args}"}
    expect_equal(session.run_async(POST_OBJECT_CALLS), [refusal, refusal, refusal], "the replies")
    expect_equal(session.invoke("get_tags"), {"ok": True, "value": []}, "the next call")


# The same calls posted the way the front end's invoke() posts them: a long one in pieces, and a
# short call made after them waits for their pieces and is answered as well.
POST_LARGE_CALLS_IN_PIECES = """
const done = arguments[arguments.length - 1];
const post = (cmd, args) => window.__tessaryPostCall(JSON.stringify({cmd, args, replyAs: 'text'}))
  .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply), (e) => ({rejected: String(e)}));
const items = Array.from({length: 1000000}, (_, i) => ({i}));
const pad = 'x'.repeat(16 * 1024 * 1024);
const over = JSON.stringify({cmd: 'get_tags', args: {pad}, replyAs: 'text'}).length;
Promise.all([post('get_tags', {items}), post('get_tags', {items}), post('get_tags', {pad}), post('host:app.version', {})])
  .then((replies) => done({over, replies}));
"""


def test_large_calls_posted_in_pieces_are_answered_and_one_over_the_limit_refused(world):
    session = world.start_session()
    session.switch_to_page("/index.html")
    result = session.run_async(POST_LARGE_CALLS_IN_PIECES)
    expect_equal(result["replies"], [{"ok": True, "value": []}, {"ok": True, "value": []},
                                     {"ok": False, "error": f"Invalid call: {result['over']} bytes, at most 16777216"},
                                     {"ok": True, "value": "1.16.0"}], "the replies")
    expect_equal(session.invoke("get_tags"), {"ok": True, "value": []}, "the next call")
