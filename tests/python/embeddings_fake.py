"""A fake embeddings service for the vector search tests, run as its own process so that its
configuration file and request log are all a test needs to script and inspect it.

    python3 embeddings_fake.py CONFIG.json

Listens on 127.0.0.1 on a free port and prints the port on stdout. CONFIG, read again for
every request, holds "key" (the
accepted bearer key), "vectors" (text -> vector; any other text gets "default") and "log" (a
file that gets one JSON line with the request's inputs per accepted request). Only POST
/v1/embeddings with "authorization: Bearer <key>" is answered in the documented form, its
entries listed in reverse index order; a wrong key gets 401 {"error":"bad key"}."""

import http.server
import json
import sys


def load_config():
    with open(sys.argv[1], encoding="utf-8") as f:
        return json.load(f)


def main():
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            config = load_config()  # read per request, so a test may change it between calls
            length = int(self.headers.get("content-length", "0"))
            request = json.loads(self.rfile.read(length))
            if self.path != "/v1/embeddings":
                return self.answer(404, '{"error":"no such path"}')
            if self.headers.get("authorization") != "Bearer " + config["key"]:
                return self.answer(401, '{"error":"bad key"}')
            texts = request["input"]
            with open(config["log"], "a", encoding="utf-8") as log:
                log.write(json.dumps({"input": texts, "model": request["model"],
                                      "dimensions": request["dimensions"]}) + "\n")
            data = [{"object": "embedding", "index": i,
                     "embedding": config["vectors"].get(text, config["default"])}
                    for i, text in enumerate(texts)]
            data.reverse()
            self.answer(200, json.dumps({"object": "list", "data": data, "model": request["model"],
                                         "usage": {"prompt_tokens": 1, "total_tokens": 1}}))

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
