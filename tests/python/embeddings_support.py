"""The fake embeddings service (embeddings_fake.py) run in its own process for a test, and the
fixture that points the engine at it."""

import json
import pathlib
import subprocess
import sys

import pytest

FAKE = pathlib.Path(__file__).with_name("embeddings_fake.py")
KEY = "sk-test-key"


class FakeService:
    def __init__(self, directory):
        self.config_path = directory / "fake.json"
        self.log_path = directory / "fake.log"
        self.log_path.write_text("")
        self.configure({})
        self.process = subprocess.Popen([sys.executable, str(FAKE), str(self.config_path)],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def configure(self, vectors, default=(0.0, 0.0, 1.0)):
        self.config_path.write_text(json.dumps(
            {"key": KEY, "vectors": vectors, "default": list(default), "log": str(self.log_path)}))

    def requests(self):
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def fake(tmp_path, monkeypatch):
    service = FakeService(tmp_path)
    monkeypatch.setenv("VELMORA_EMBEDDINGS_BASE_URL", f"http://127.0.0.1:{service.port}")
    yield service
    service.stop()
