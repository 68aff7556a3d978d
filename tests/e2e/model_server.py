"""A loopback HTTP server that plays the model APIs (and the plan-usage endpoints) in end-to-end
tests. The program is pointed at it through its base-address variables, which it honours only
for loopback addresses (TESSARY_ANTHROPIC_BASE_URL, TESSARY_OPENAI_BASE_URL).

Replies are queued per path; a path with nothing queued answers 404. Every request is recorded
with its method, path, headers (in order) and body.
"""
import collections
import http.server
import json
import threading


def anthropic_reply(text):
    """A Messages API answer whose reply text is `text`."""
    return {"id": "msg_e2e", "type": "message", "content": [{"type": "text", "text": text}]}


def openai_reply(text):
    """A Chat Completions answer whose reply text is `text`."""
    return {"id": "chatcmpl-e2e", "choices": [{"index": 0, "message": {"role": "assistant", "content": text}}]}


class ModelServer:
    def __init__(self):
        self.requests = []
        self._replies = collections.defaultdict(collections.deque)
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
                with server._lock:
                    server.requests.append({"method": self.command, "path": self.path,
                                            "headers": list(self.headers.items()), "body": body})
                    queue = server._replies[self.path]
                    status, payload = queue.popleft() if queue else (404, {"error": "nothing queued"})
                data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            do_GET = _serve
            do_POST = _serve

            def log_message(self, *args):  # keys and tokens travel in headers: never print requests
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def enqueue(self, path, status, payload):
        """Queues one reply for `path`: a JSON-able value, or bytes sent as they are."""
        with self._lock:
            self._replies[path].append((status, payload))

    def requests_to(self, path):
        with self._lock:
            return [request for request in self.requests if request["path"] == path]

    def close(self):
        self._server.shutdown()
        self._server.server_close()
