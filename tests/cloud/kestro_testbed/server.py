"""Starting and stopping the test bed: moto's server application behind our layer, on a threaded
werkzeug server bound to loopback.

moto reads its image catalogue when its EC2 module is first imported, so `prepare_environment` must run
before anything imports moto.ec2: the catalogue is moto's default one plus our Ubuntu 24.04 images
(moto's custom image file, MOTO_AMIS_PATH).
"""

from __future__ import annotations

import json
import os
import signal
import sys
import tempfile
import threading
from typing import Any

_HERE = os.path.dirname(os.path.abspath(__file__))
URL_LINE_PREFIX = "KESTRO_TESTBED_URL="
_TEMPORARY_FILES: list[str] = []


def prepare_environment() -> None:
    """Settings moto reads at import time. Idempotent."""
    if "MOTO_AMIS_PATH" in os.environ:
        return
    images = _moto_default_images()
    with open(os.path.join(_HERE, "ubuntu_images.json"), encoding="utf-8") as f:
        images += json.load(f)
    handle, path = tempfile.mkstemp(prefix="kestro-testbed-amis-", suffix=".json")
    with os.fdopen(handle, "w", encoding="utf-8") as f:
        json.dump(images, f)
    os.environ["MOTO_AMIS_PATH"] = path
    _TEMPORARY_FILES.append(path)


def _moto_default_images() -> list[dict[str, Any]]:
    # Read from moto's files without importing moto.ec2, which would read MOTO_AMIS_PATH too early.
    import gzip
    import importlib.util

    (moto_dir,) = importlib.util.find_spec("moto").submodule_search_locations
    path = os.path.join(moto_dir, "ec2", "resources", "amis.json")
    if os.path.exists(path + ".gz"):
        with gzip.open(path + ".gz", "rt", encoding="utf-8") as f:
            return json.load(f)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def build_app() -> Any:
    """The WSGI application: our layer around moto's domain dispatcher."""
    prepare_environment()
    from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app

    import moto.ec2.models.amis  # noqa: F401  (reads the image file; it is not needed after that)

    from . import pieces  # noqa: F401  (registers our operations and hooks)

    while _TEMPORARY_FILES:
        os.unlink(_TEMPORARY_FILES.pop())
    from .layer import TestBedLayer

    return TestBedLayer(DomainDispatcherApplication(create_backend_app))


class Server:
    """One running test bed. start() returns once the socket accepts connections."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0, verbose: bool = False) -> None:
        from werkzeug.serving import WSGIRequestHandler, make_server

        class Handler(WSGIRequestHandler):
            def log_request(self, *args: Any, **kwargs: Any) -> None:
                if verbose:
                    super().log_request(*args, **kwargs)

        self.app = build_app()
        self._server = make_server(host, port, self.app, threaded=True, request_handler=Handler)
        # Clients keep connections alive; stopping must not wait for them to hang up.
        self._server.daemon_threads = True
        self._server.block_on_close = False
        self._thread = threading.Thread(target=self._server.serve_forever, name="testbed", daemon=True)

    @property
    def url(self) -> str:
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def start(self) -> str:
        self._thread.start()
        return self.url

    def stop(self) -> None:
        self._server.shutdown()
        self._thread.join()
        self._server.server_close()


def run(host: str, port: int, watch_stdin: bool = True, verbose: bool = False) -> int:
    """The runner's main loop: serve until SIGTERM/SIGINT or, with `watch_stdin`, end of input."""
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    server = Server(host, port, verbose)
    url = server.start()
    print(URL_LINE_PREFIX + url, flush=True)
    # Nothing else may go to standard output: the fixtures read only the one line, then stop reading.
    sys.stdout = sys.stderr
    if watch_stdin:
        stdin_fd = sys.stdin.fileno()

        def watch() -> None:
            while os.read(stdin_fd, 4096):
                pass
            stop.set()
        threading.Thread(target=watch, name="stdin-watch", daemon=True).start()
    stop.wait()
    server.stop()
    return 0
