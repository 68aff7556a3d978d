"""A loopback stand-in of the hosted backend and the crash-reporting service for end-to-end tests.

The program is pointed at it through TESSARY_BACKEND_URL (and the crash-report address); it plays:
- "authorize": records the PKCE challenge and redirects to the callback address with a code (the
  callback address already carries the sign-in's state);
- the token exchange (grant_type=pkce), which checks the verifier against the challenge (S256);
- the user of a session, sign-out, the "users" table, the "avatars" bucket;
- the telemetry function and crash-report envelopes, both only recorded.
Every request is recorded with its method, path, headers and body. Pages call it from another
origin, so every answer allows any origin.
"""
import base64
import hashlib
import http.server
import json
import secrets
import threading
import time
import urllib.parse

USER_ID = "7d1f6c1e-3b7a-4b43-9f0e-0c2a7f5e9a11"
USER_EMAIL = "ada@example.com"
USER_NAME = "Ada Lovelace"


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def _jwt(payload):
    header = _b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = _b64url(json.dumps(payload).encode())
    return f"{header}.{body}.{_b64url(secrets.token_bytes(32))}"


class BackendServer:
    def __init__(self, port=0):
        self.requests = []
        self.challenges = {}  # code -> challenge
        self.tokens = set()   # access tokens the backend accepts
        self.users = {USER_ID: {"id": USER_ID, "email": USER_EMAIL, "display_name": None, "avatar_url": None,
                                "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}}
        self.objects = {}
        self._lock = threading.Lock()
        self._port = port
        self._start()

    # ------------------------------------------------------------ what tests read

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def requests_to(self, path_prefix, method=None):
        with self._lock:
            return [r for r in self.requests if r["path"].startswith(path_prefix)
                    and (method is None or r["method"] == method)]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def restart(self):
        """Serves again on the same port (after stop)."""
        self._port = self.port
        self._start()

    # ------------------------------------------------------------ answers

    def _user(self):
        return {"id": USER_ID, "aud": "authenticated", "role": "authenticated", "email": USER_EMAIL,
                "app_metadata": {"provider": "github", "providers": ["github"]},
                "user_metadata": {"full_name": USER_NAME, "name": "ada"},
                "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}

    def _session(self):
        now = int(time.time())
        access = _jwt({"sub": USER_ID, "aud": "authenticated", "role": "authenticated", "exp": now + 3600,
                       "iat": now, "session_id": secrets.token_hex(8)})
        self.tokens.add(access)
        return {"access_token": access, "token_type": "bearer", "expires_in": 3600, "expires_at": now + 3600,
                "refresh_token": secrets.token_urlsafe(16), "user": self._user()}

    def _answer(self, method, path, query, headers, body):
        """(status, headers, body bytes) for one request."""
        route = path.split("?")[0]
        if route == "/auth/v1/authorize":
            code = secrets.token_urlsafe(12)
            self.challenges[code] = (query.get("code_challenge", [""])[0], query.get("code_challenge_method", [""])[0])
            target = query.get("redirect_to", [""])[0]
            location = target + ("&" if "?" in target else "?") + "code=" + code
            return 302, {"Location": location}, b""
        if route == "/auth/v1/token" and method == "POST":
            data = json.loads(body or b"{}")
            code, verifier = data.get("auth_code", ""), data.get("code_verifier", "")
            challenge = self.challenges.pop(code, None)
            expected = _b64url(hashlib.sha256(verifier.encode()).digest())
            if challenge is None or challenge[1].lower() != "s256" or challenge[0] != expected:
                return 400, {}, json.dumps({"error": "invalid_grant", "error_description": "invalid flow state",
                                            "code": "bad_code_verifier"}).encode()
            return 200, {}, json.dumps(self._session()).encode()
        if route == "/auth/v1/user" and method == "GET":
            token = headers.get("Authorization", "").removeprefix("Bearer ")
            if token not in self.tokens:
                return 401, {}, json.dumps({"code": 401, "msg": "invalid JWT"}).encode()
            return 200, {}, json.dumps(self._user()).encode()
        if route == "/auth/v1/logout" and method == "POST":
            self.tokens.discard(headers.get("Authorization", "").removeprefix("Bearer "))
            return 204, {}, b""
        if route == "/rest/v1/users":
            wanted = query.get("id", [""])[0].removeprefix("eq.")
            rows = [row for row in self.users.values() if row["id"] == wanted]
            if method == "PATCH":
                for row in rows:
                    row.update(json.loads(body or b"{}"))
                return 204, {}, b""
            if "vnd.pgrst.object" in headers.get("Accept", ""):
                return (200, {}, json.dumps(rows[0]).encode()) if rows else (406, {}, b'{"message":"no rows"}')
            return 200, {}, json.dumps(rows).encode()
        if route.startswith("/storage/v1/object/public/avatars/"):
            stored = self.objects.get(route.removeprefix("/storage/v1/object/public/avatars/"))
            return (200, {"Content-Type": "image/png"}, stored) if stored else (404, {}, b"{}")
        if route.startswith("/storage/v1/object/avatars/") and method in ("POST", "PUT"):
            key = route.removeprefix("/storage/v1/object/avatars/")
            self.objects[key] = body
            return 200, {}, json.dumps({"Key": "avatars/" + key}).encode()
        if route == "/functions/v1/telemetry" and method == "POST":
            return 204, {}, b""
        if route.startswith("/api/") and route.endswith("/envelope/"):
            return 200, {}, b"{}"
        return 404, {}, b'{"message":"not found"}'

    def _start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS")

            def do_OPTIONS(self):
                self.send_response(204)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parsed = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(parsed.query)
                with server._lock:
                    server.requests.append({"method": self.command, "path": self.path,
                                            "headers": dict(self.headers.items()),
                                            "body": body.decode("utf-8", "replace")})
                    status, headers, data = server._answer(self.command, self.path, query, self.headers, body)
                self.send_response(status)
                self._cors()
                headers.setdefault("Content-Type", "application/json")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = _serve

            def log_message(self, *args):  # codes and tokens travel here: never print requests
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", self._port), Handler)
        self._server.allow_reuse_address = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
