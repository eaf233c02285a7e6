"""A sequencer for the sync runtime tests: a ThreadingHTTPServer on 127.0.0.1 that speaks the
four paths of the protocol and records every request, with scripted answers per path; signed
commitment manifests made with hashlib and the openssl command line over a committed Ed25519
test key. Run as a script it serves one scripted pull answer in a child process (for the lock
tests, where the caller's own interpreter is held by the thread under test)."""

import hashlib
import http.server
import json
import pathlib
import struct
import subprocess
import sys
import threading
from datetime import datetime, timezone

DATA = pathlib.Path(__file__).parent / "data"
TEST_KEY = DATA / "sequencer_ed25519_test_key.pem"
MANIFEST_TAG = b"VELMORA_COMMITMENT_MANIFEST_V1"

DEFAULT_ANSWERS = {
    "/health": (200, b""),
    "/api/v1/qor/events/ingest": (200, b"{}"),
    "/api/v1/head": (200, b"{}"),
    "/api/v1/events": (200, b"{}"),
}


class Request:
    def __init__(self, method, raw_path, headers, body):
        self.method = method
        self.raw_path = raw_path
        self.path = raw_path.split("?", 1)[0]
        self.query = raw_path.split("?", 1)[1] if "?" in raw_path else None
        self.headers = headers  # list of (name, value) as received
        self.body = body

    def header(self, name):
        found = [v for k, v in self.headers if k.lower() == name.lower()]
        return found[0] if found else None

    def json(self):
        return json.loads(self.body)


class Sequencer:
    """Answers each path with its queued answers in order, then with the path's default. A queued
    body may be a function of the request (an echo of its head, say)."""

    def __init__(self):
        self.requests = []
        self.queued = {}
        self.lock = threading.Lock()
        self.hook = None  # called with the request before answering, on the server's thread
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.path, list(self.headers.items()), body)
                # a base URL may carry a path prefix: the route is the protocol path it ends in
                route = next((r for r in DEFAULT_ANSWERS if request.path.endswith(r)), request.path)
                with outer.lock:
                    outer.requests.append(request)
                    queue = outer.queued.get(route, [])
                    answer = queue.pop(0) if queue else DEFAULT_ANSWERS.get(route, (404, b"no such path"))
                if outer.hook:
                    outer.hook(request)
                status, payload = answer[0], answer[1]
                extra = answer[2] if len(answer) > 2 else {}
                if callable(payload):  # an answer made from the request, such as an echo of it
                    payload = payload(request)
                if isinstance(payload, (dict, list)):
                    payload = json.dumps(payload).encode()
                elif isinstance(payload, str):
                    payload = payload.encode()
                self.send_response(status, extra.pop("reason", None))
                for k, v in extra.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = handle_any
            do_POST = handle_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def answer(self, path, status, body, headers=None):
        with self.lock:
            self.queued.setdefault(path, []).append((status, body, dict(headers or {})))

    @staticmethod
    def echo(request):
        """The request's head as text, the way a debugging server or proxy echoes it."""
        lines = ["%s %s HTTP/1.1" % (request.method, request.raw_path)] + ["%s: %s" % h for h in request.headers]
        return "\r\n".join(lines)

    def paths(self):
        return [r.path for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---- Signed manifests ------------------------------------------------------------------------


def _text(value):
    data = value.encode()
    return struct.pack(">Q", len(data)) + data


def rfc3339(instant):
    text = instant.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    micros = instant.microsecond
    if micros:
        text += (".%03d" % (micros // 1000)) if micros % 1000 == 0 else (".%06d" % micros)
    return text + "+00:00"


def manifest_digest(commitment_id, previous, state_root_hex, remote_head, signer_id, issued_at):
    h = hashlib.sha256()
    h.update(MANIFEST_TAG)
    h.update(_text(commitment_id))
    if previous is None:
        h.update(b"\x00")
    else:
        h.update(b"\x01" + _text(previous))
    h.update(bytes.fromhex(state_root_hex))
    h.update(struct.pack(">Q", remote_head))
    h.update(_text(signer_id))
    h.update(_text("ed25519"))
    h.update(_text(rfc3339(issued_at)))
    return h.digest()


def new_key(path):
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(path)], check=True, capture_output=True)
    return path


def public_key_hex(key_path=TEST_KEY):
    der = subprocess.run(["openssl", "pkey", "-in", str(key_path), "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return der[-32:].hex()


def sign(digest, key_path, scratch):
    message = pathlib.Path(scratch) / "digest.bin"
    message.write_bytes(digest)
    out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key_path), "-in", str(message)],
                         check=True, capture_output=True).stdout
    return out.hex()


def signed_head(scratch, head=5, commitment_id="c1", signer_id="seq-1", key_path=TEST_KEY,
                state_root="ab" * 32, previous=None, issued_at=datetime(2024, 5, 1, 12, 0, tzinfo=timezone.utc)):
    digest = manifest_digest(commitment_id, previous, state_root, head, signer_id, issued_at)
    commitment = {"batchId": commitment_id, "stateRoot": state_root, "remoteHead": head, "signerId": signer_id,
                  "signerPublicKey": public_key_hex(key_path), "signature": sign(digest, key_path, scratch),
                  "issuedAt": issued_at.isoformat()}
    if previous is not None:
        commitment["previousBatchId"] = previous
    return {"headSequence": head, "stateRoot": state_root, "latestCommitment": commitment}


# ---- Child process ---------------------------------------------------------------------------


def pulled(event_id, sequence, created_at="2024-05-01T12:00:00Z", payload=None, **extra):
    envelope = {"event_id": event_id, "entity_type": "order", "entity_id": "o-%d" % sequence, "event_type": "t",
                "payload": payload if payload is not None else {"n": sequence}, "sequence_number": sequence,
                "created_at": created_at}
    envelope.update(extra)
    return {"envelope": envelope}


def serve_one_slow_page(hold_seconds):
    """Prints the port, then answers the events path after holding each request a moment: the
    caller can watch a request in flight while its own interpreter is blocked."""
    sequencer = Sequencer()
    arrived = threading.Event()

    def hold(request):
        if request.path == "/api/v1/events":
            print("request", flush=True)
            arrived.wait(hold_seconds)

    sequencer.hook = hold
    sequencer.answer("/api/v1/events", 200, {"events": [pulled("00000000-0000-4000-8000-000000000009", 1)],
                                             "headSequence": 1})
    print(sequencer.server.server_address[1], flush=True)
    sys.stdin.read()  # until the parent closes the pipe


if __name__ == "__main__":
    serve_one_slow_page(float(sys.argv[1]))
