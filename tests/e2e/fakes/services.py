"""Local fakes of the two services the program talks to, served over HTTPS on 127.0.0.1:443 and
told apart by the Host header:

- the authentication service (the endpoints the start page's client calls: password sign-in,
  refresh, the user of a token), with one known user, issuing JWT-shaped tokens;
- the hosted web application: the session hand-off page /auth/desktop and the other pages,
  each with a transcript field, reporting what happens in them to POST /report and taking
  instructions from GET /next.

Everything that reached the fakes is kept on a Board (tests/support/e2e_board.py) that the
scenarios wait on.
"""
import base64
import json
import os
import secrets
import select
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlparse

from e2e_board import REPORT_JS, next_instruction_while, serve

USER_EMAIL = "ada@vorblant.test"
USER_PASSWORD = "Kennwort 42!"
USER_ID = "5f1c1d2e-0000-4000-8000-00000000e2e0"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Tokens:
    """Sessions the authentication fake has issued. Access tokens are JWT-shaped, as the client
    reads their expiry; refresh tokens carry "+", "/" and "=" so that the hand-off has to
    percent-encode them."""

    def __init__(self, lifetime):
        self.lifetime = lifetime
        self.lock = threading.Lock()
        self.access = {}  # access token -> expiry (epoch seconds)
        self.refresh = set()

    def issue(self):
        now = int(time.time())
        claims = {"aud": "authenticated", "exp": now + self.lifetime, "iat": now, "sub": USER_ID,
                  "email": USER_EMAIL, "role": "authenticated", "session_id": secrets.token_hex(8)}
        access = ".".join([b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()),
                           b64url(json.dumps(claims).encode()), b64url(secrets.token_bytes(32))])
        refresh = base64.b64encode(b"\xfb\xff" + secrets.token_bytes(8)).decode()
        with self.lock:
            self.access[access] = claims["exp"]
            self.refresh.add(refresh)
        return {"access_token": access, "token_type": "bearer", "expires_in": self.lifetime,
                "expires_at": claims["exp"], "refresh_token": refresh, "user": user_record()}

    def knows_refresh(self, token):
        with self.lock:
            return token in self.refresh

    def valid_access(self, token):
        with self.lock:
            return self.access.get(token, 0) > time.time()


def user_record():
    stamp = "2024-05-01T10:00:00.000000Z"
    return {"id": USER_ID, "aud": "authenticated", "role": "authenticated", "email": USER_EMAIL,
            "email_confirmed_at": stamp, "phone": "", "confirmed_at": stamp, "last_sign_in_at": stamp,
            "app_metadata": {"provider": "email", "providers": ["email"]}, "user_metadata": {},
            "identities": [], "created_at": stamp, "updated_at": stamp, "is_anonymous": False}


# The pages of the hosted application (and of another host): they report the bridge, the
# overlay and the transcript field, and run the page API calls they are told to.
PAGE = """<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Vorblant</title>
<style>body{font-family:sans-serif;background:#fff;margin:40px} textarea{width:600px;height:120px}</style>
</head><body><h1>Aufgaben</h1>
<label>Transkript <textarea name="transcript"></textarea></label>
<script>""" + REPORT_JS + """
var field = document.querySelector('textarea[name="transcript"]');
if (field) field.addEventListener('input', function () { report('transcript', {value: field.value}); });
window.addEventListener('pageshow', function (e) { report('shown', {persisted: e.persisted}); });
window.addEventListener('load', async function () {
  // The bridge arrives with the end of the load, on the hosted application's origin: there the
  // page waits nearly as long as the harness waits for it, so a busy machine has all that time;
  // a page elsewhere reports after a while without it.
  var hosted = location.origin === '__HOSTED_ORIGIN__';
  for (var i = 0; !window.__vorblant && i < (hosted ? 500 : 100); i++) await sleep(100);
  var overlay = document.getElementById('__vorblant-overlay');
  if (overlay) {
    new MutationObserver(function () {
      var label = document.getElementById('__vorblant-label');
      report('overlay', {visible: overlay.classList.contains('visible'), label: label ? label.textContent : null});
    }).observe(overlay, {attributes: true, subtree: true, childList: true, characterData: true});
  }
  var api = window.__VORBLANT__;
  for (const name of ['transcribe-status', 'transcript-saved']) {
    try { await api.event.listen(name, function (e) { report('event', {event: name, payload: e.payload}); }); }
    catch (e) { report('listen-refused', {event: name, error: String(e)}); }
  }
  await report('ready', {bridge: typeof window.__vorblant, overlays: document.querySelectorAll('[id="__vorblant-overlay"]').length});
  for (;;) {
    var r;
    try { r = await fetch('/next'); } catch (e) { await sleep(200); continue; }
    if (r.status !== 200) continue;
    var step = await r.json();
    if (step.navigate) { location.href = step.navigate; return; }
    try {
      var value = null;
      if (step.media) {
        var stream = await navigator.mediaDevices.getUserMedia({audio: true, video: false});
        stream.getTracks().forEach(function (t) { t.stop(); });
      } else if (step.script) {
        value = await (0, eval)(step.script);
      } else {
        value = await api.core.invoke(step.invoke, step.args || {});
      }
      await report('answer', {id: step.id, ok: true, value: value === undefined ? null : value});
    } catch (e) {
      await report('answer', {id: step.id, ok: false, error: e && e.name ? e.name + ': ' + e.message : String(e)});
    }
  }
});
</script></body></html>"""


def cors_headers(handler):
    allow = handler.headers.get("Access-Control-Request-Headers", "authorization, apikey, content-type")
    return [("Access-Control-Allow-Origin", "*"), ("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"),
            ("Access-Control-Allow-Headers", allow), ("Access-Control-Max-Age", "600")]


# Further pages by path, for scenarios of their own: path -> function(board, host, query)
# answering (status, body, content type, extra headers).
ROUTES = {}


def make_handler(board, tokens, hosts):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            if os.environ.get("VB_E2E_VERBOSE"):
                sys.stderr.write("fakes: " + (fmt % args) + "\n")

        def host(self):
            return self.headers.get("Host", "").split(":")[0]

        def send(self, status, body, content_type="application/json", extra=()):
            if isinstance(body, str):
                body = body.replace("__HOSTED_ORIGIN__", f"https://{hosts['app']}")
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            if not any(name.lower() == "cache-control" for name, _ in extra):
                self.send_header("Cache-Control", "no-store")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def body(self):
            return self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))

        def do_OPTIONS(self):
            self.send(204, b"", "text/plain", cors_headers(self))

        def do_GET(self):
            self.route("GET", b"")

        def do_POST(self):
            self.route("POST", self.body())

        def route(self, method, body):
            url = urlparse(self.path)
            query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
            if self.host() == hosts["auth"]:
                self.auth(method, url.path, query, body)
            elif self.host() in (hosts["app"], hosts["elsewhere"]):
                self.page(method, url.path, query, body)
            else:
                self.send(421, "{}")

        # ------------------------------------------------ the authentication service
        def auth(self, method, path, query, body):
            entry = {"kind": "auth", "method": method, "path": path, "grant": query.get("grant_type"),
                     "apikey": self.headers.get("apikey"), "origin": self.headers.get("Origin")}
            try:
                payload = json.loads(body or b"{}")
            except ValueError:
                payload = {}
            reply = (400, {"code": 400, "error_code": "validation_failed", "msg": "Unsupported request"})
            if self.headers.get("apikey") != hosts["anon_key"]:
                reply = (401, {"message": "Invalid API key"})
            elif method == "POST" and path == "/auth/v1/token" and query.get("grant_type") == "password":
                entry.update(email=payload.get("email"), password=payload.get("password"))
                if payload.get("email") == USER_EMAIL and payload.get("password") == USER_PASSWORD:
                    reply = (200, tokens.issue())
                else:
                    reply = (400, {"code": 400, "error_code": "invalid_credentials", "msg": "Invalid login credentials"})
            elif method == "POST" and path == "/auth/v1/token" and query.get("grant_type") == "refresh_token":
                entry.update(refresh_token=payload.get("refresh_token"))
                if tokens.knows_refresh(payload.get("refresh_token")):
                    reply = (200, tokens.issue())
                else:
                    reply = (400, {"code": 400, "error_code": "refresh_token_not_found",
                                   "msg": "Invalid Refresh Token: Refresh Token Not Found"})
            elif method == "GET" and path == "/auth/v1/user":
                token = self.headers.get("Authorization", "").removeprefix("Bearer ")
                entry.update(access_token=token)
                reply = (200, user_record()) if tokens.valid_access(token) else (
                    403, {"code": 403, "error_code": "bad_jwt", "msg": "invalid JWT: token is expired"})
            entry.update(status=reply[0], answer=reply[1])
            board.add(entry)
            self.send(reply[0], json.dumps(reply[1]), extra=cors_headers(self))

        # ------------------------------------------------ the hosted application
        def page(self, method, path, query, body):
            if method == "POST" and path == "/report":
                try:
                    entry = json.loads(body or b"{}")
                except ValueError:
                    entry = {"kind": "unreadable", "body": body.decode(errors="replace")}
                entry["host"] = self.host()
                board.add(entry)
                self.send(200, "{}")
            elif method == "GET" and path == "/next":
                # A connection the page's side has closed reads as ready (its end).
                step = next_instruction_while(board, 20, lambda: not select.select([self.connection], [], [], 0)[0])
                if step:
                    self.send(200, json.dumps(step))
                else:
                    self.send(204, b"", "text/plain")
            elif method == "GET" and path in ROUTES:
                self.send(*ROUTES[path](board, self.host(), query))
            elif method == "GET" and path != "/favicon.ico":
                board.add({"kind": "page", "host": self.host(), "path": path, "query": query,
                           "raw_query": urlparse(self.path).query})
                self.send(200, PAGE, "text/html; charset=utf-8")
            else:
                self.send(404, "{}")

    return Handler


def serve_fakes(board, tokens, hosts, tls_dir):
    """Starts the fakes; returns the server, to be shut down by the caller, once each of the
    fakes' host names answers over TLS."""
    return serve(make_handler(board, tokens, hosts), 443, tls_dir, (hosts["app"], hosts["auth"], hosts["elsewhere"]))
