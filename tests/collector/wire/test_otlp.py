"""Traces that are sent to other places, as OpenTelemetry's protocol has them."""
import gzip
import http.server
import json
import os
import pathlib
import shutil
import signal
import subprocess
import threading
import time

import pytest

import conftest
import requests_of
import test_metrics

SECONDS = 40
PLACE = '[[export.otlp]]\nname = "%s"\nendpoint = "http://u:secret@127.0.0.1:%d"\n'
DECODER = pathlib.Path(__file__).resolve().parents[2] / "export" / "decode.mjs"
ROOT, TRACE = "00000000000000c1", "0af7651916cd43dd8448eb211c80319c"


def fields(message):
    """{number: [values]} of a message of protobuf."""
    found, at = {}, 0

    def varint():
        nonlocal at
        value, shift = 0, 0
        while True:
            byte = message[at]
            at += 1
            value |= (byte & 0x7f) << shift
            shift += 7
            if byte < 0x80:
                return value
    while at < len(message):
        key = varint()
        if key & 7 == 0:
            value = varint()
        else:
            size = {1: 8, 5: 4}.get(key & 7) or varint()
            value = message[at:at + size]
            assert len(value) == size
            at += size
        found.setdefault(key >> 3, []).append(value)
    return found


def attributes(pairs):
    found = {}
    for pair in pairs:
        pair = fields(pair)
        value = fields(pair[2][0])
        found[pair[1][0].decode()] = value[1][0].decode() if 1 in value else (value.get(3) or value[2])[0]
    return found


def spans_of(body):
    """[(trace id, span id, name, kind, attributes, resource)]"""
    found = []
    for resource_spans in fields(body)[1]:
        resource_spans = fields(resource_spans)
        resource = attributes(fields(resource_spans[1][0])[1])
        for scope in resource_spans[2]:
            for span in fields(scope)[2]:
                span = fields(span)
                found.append((span[1][0].hex(), span[2][0].hex(), span[5][0].decode(), span[6][0],
                              attributes(span[9]), resource))
    return found


class Receiver:
    """Keeps the spans that it takes; answers with this status, which may be changed."""

    def __init__(self, status=200):
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                receiver.posts.append((self.path, dict(self.headers)))
                if receiver.status == 200:
                    receiver.bodies.append(gzip.decompress(body))
                    if self.path == "/v1/traces":
                        receiver.spans += spans_of(receiver.bodies[-1])
                self.send_response(receiver.status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        self.status, self.posts, self.bodies, self.spans = status, [], [], []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def wait(self, spans):
        deadline = time.monotonic() + SECONDS
        while len(self.spans) < spans:
            assert time.monotonic() < deadline, (self.posts, self.spans)
            time.sleep(0.05)


@pytest.fixture
def receiver():
    running = Receiver()
    yield running
    running.close()


@pytest.fixture
def place(tmp_path):
    """Starts a collector with that configuration, on the same store each time."""
    (tmp_path / "store").mkdir()
    file, running = tmp_path / "collector.toml", []

    def start(text):
        file.write_text(text)
        running.append(conftest.Collector(os.environ["KAQ_COLLECTOR"], tmp_path / "store",
                                          ("--config", str(file))))
        running[-1].file = file
        return running[-1]
    yield start
    for collector in running:
        collector.stop()


def send(collector, request=ROOT, application="Shop"):
    requests_of.send(collector, [
        requests_of.span(request, 0, 250, "main", parent=None),
        requests_of.span(2, 10, 60, "PDO::query", "PDO", parent=request, ex=1,
                         qs="SELECT * FROM carts WHERE id = 7")], application=application)


def until(condition):
    deadline = time.monotonic() + SECONDS
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.1)


def destinations(collector):
    done = collector.run("destinations", "--json")
    assert (done.returncode, done.stderr) == (0, "")
    return json.loads(done.stdout)["destinations"]


def test_a_request_is_sent_as_its_spans(place, receiver):
    collector = place(PLACE % ("main", receiver.port))
    send(collector)
    receiver.wait(2)
    root, query = receiver.spans
    assert root[:4] == (TRACE, ROOT, "GET /cart", 2)
    assert root[5]["service.name"] == "Shop" and root[5]["host.name"] == os.uname().nodename
    assert query[:4] == (TRACE, "%016x" % 2, "SELECT carts", 3)
    assert query[4]["db.query.text"] == "SELECT * FROM carts WHERE id = ?"
    path, headers = receiver.posts[0]
    assert path == "/v1/traces"
    assert headers["Content-Type"] == "application/x-protobuf"
    until(lambda: destinations(collector)[0]["requests"] == 1)
    [shown] = destinations(collector)
    assert (shown["name"], shown["items"], shown["refused"], shown["waiting"], shown["lag_ms"],
            shown["trouble"]) == ("main", 2, 0, 0, 0, "")
    assert shown["endpoint"] == "http://127.0.0.1:%d/v1/traces" % receiver.port
    told = test_metrics.samples(collector)
    assert told["kaq_export_items_total", (("destination", "main"), ("signal", "traces"))] == 2
    done = collector.run("destinations")
    assert done.returncode == 0 and "main" in done.stdout and "secret" not in done.stdout


def decoded(body, signal_name="trace"):
    """As the protocol's own project reads it."""
    if not os.environ.get("KAQ_EXPORT_MODULES") or not shutil.which("node"):
        pytest.skip("npm cannot have the packages")
    done = subprocess.run(["node", str(DECODER), signal_name], input=body, capture_output=True, timeout=SECONDS)
    assert (done.returncode, done.stderr) == (0, b"")
    return json.loads(done.stdout)


def values(pairs):
    return {pair["key"]: next(iter(pair["value"].values())) for pair in pairs}


def test_the_protocols_own_decoder_reads_it(place, receiver):
    collector = place(PLACE % ("main", receiver.port))
    requests_of.send(collector, [
        requests_of.span(ROOT, 0, 250, "main", parent=None, psi="00f067aa0ba902b7"),
        requests_of.span(2, 10, 60, "Cart::pay", parent=ROOT, ie=1, ei=[
            {"err_clz": "DomainException", "filename": "/srv/Cart.php", "level": "Error",
             "str": "no stock", "linenumber": 7, "time": requests_of.NOW + 60}])], http_headers={"User-Agent": "curl/8"}, httpcode=500)
    receiver.wait(2)
    [body] = receiver.bodies
    [resource_spans] = decoded(body)["resourceSpans"]
    assert values(resource_spans["resource"]["attributes"])["service.name"] == "Shop"
    [scope_spans] = resource_spans["scopeSpans"]
    assert scope_spans["scope"]["name"] == "kaq"
    root, pay = scope_spans["spans"]
    assert bytes(root["traceId"]).hex() == TRACE
    assert bytes(root["spanId"]).hex() == bytes(pay["parentSpanId"]).hex() == ROOT
    assert bytes(root["parentSpanId"]).hex() == "00f067aa0ba902b7"
    assert (root["name"], root["kind"], root["flags"]) == ("GET /cart", "SPAN_KIND_SERVER", 0x301)
    assert int(root["startTimeUnixNano"]) == requests_of.NOW * 1000000
    assert int(root["endTimeUnixNano"]) == (requests_of.NOW + 250) * 1000000
    assert root["status"]["code"] == "STATUS_CODE_ERROR"
    told = values(root["attributes"])
    assert told["error.type"] == "500" and told["user_agent.original"] == "curl/8"
    assert told["http.response.status_code"] == "500"
    assert told["http.request.method"] == "GET"
    [event] = pay["events"]
    assert event["name"] == "exception"
    assert int(event["timeUnixNano"]) == (requests_of.NOW + 60) * 1000000
    assert values(event["attributes"])["exception.type"] == "DomainException"


FAILING = [
    requests_of.span(ROOT, 0, 250, "main", parent=None),
    requests_of.span(2, 10, 60, "Cart::pay", parent=ROOT, ie=1, ei=[
        {"err_clz": "DomainException", "filename": "/srv/Cart.php", "level": "Error",
         "str": "no stock", "linenumber": 7, "time": requests_of.NOW + 60}])]


def bodies_at(receiver, path):
    return [body for (at, _), body in zip(receiver.posts, receiver.bodies) if at == path]


def test_failures_are_sent_as_logs(place, receiver):
    collector = place(PLACE % ("main", receiver.port) + 'signals = ["traces", "logs"]\n')
    requests_of.send(collector, FAILING)
    until(lambda: bodies_at(receiver, "/v1/logs"))
    [resource_logs] = decoded(bodies_at(receiver, "/v1/logs")[0], "logs")["resourceLogs"]
    assert values(resource_logs["resource"]["attributes"])["service.name"] == "Shop"
    [record] = resource_logs["scopeLogs"][0]["logRecords"]
    assert bytes(record["traceId"]).hex() == TRACE
    assert bytes(record["spanId"]).hex() == "%016x" % 2
    assert record["severityNumber"] == "SEVERITY_NUMBER_ERROR"
    assert record["body"]["stringValue"] == "no stock"
    assert int(record["timeUnixNano"]) == (requests_of.NOW + 60) * 1000000
    assert values(record["attributes"])["exception.type"] == "DomainException"
    receiver.wait(2)
    until(lambda: [each["items"] for each in destinations(collector)] == [2, 1])
    assert [each["signal"] for each in destinations(collector)] == ["traces", "logs"]


def test_durations_are_sent_as_metrics(place, receiver):
    collector = place(PLACE % ("main", receiver.port) +
                      'signals = ["metrics"]\nmetrics_every = "1s"\n')
    for number in range(3):
        send(collector, "%016x" % (0xc1 + number))

    def last():
        """The newest point, once it has all."""
        for body in receiver.bodies[-1:]:
            [resource_metrics] = decoded(body, "metrics")["resourceMetrics"]
            [metric] = resource_metrics["scopeMetrics"][0]["metrics"]
            [point] = metric["histogram"]["dataPoints"]
            if int(point["count"]) == 3:
                return resource_metrics, metric, point
        return None
    until(last)
    resource_metrics, metric, point = last()
    assert values(resource_metrics["resource"]["attributes"])["service.name"] == "Shop"
    assert (metric["name"], metric["unit"]) == ("http.server.request.duration", "s")
    assert metric["histogram"]["aggregationTemporality"] == "AGGREGATION_TEMPORALITY_CUMULATIVE"
    assert values(point["attributes"])["http.route"] == "/cart"
    assert point["sum"] == pytest.approx(0.75)
    assert [int(count) for count in point["bucketCounts"]] == [0] * 6 + [3] + [0] * 9
    assert len(point["explicitBounds"]) == 15
    assert int(point["startTimeUnixNano"]) < int(point["timeUnixNano"])
    [shown] = destinations(collector)
    assert shown["signal"] == "metrics" and shown["items"] >= 1 and shown["waiting"] == 0


def test_what_is_stored_is_sent_by_a_verb(place, receiver):
    collector = place("")
    for number in range(3):
        send(collector, "%016x" % (0xc1 + number), application="Shop" if number else "Blog")
    until(lambda: len(json.loads(collector.run("find", "--json").stdout)["requests"]) == 3)
    url = "http://127.0.0.1:%d" % receiver.port
    done = collector.run("export", "--otlp", url, "--header", "X-Scope: a", "--app", "Shop")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "2 requests with 4 spans sent to %s/v1/traces\n" % url
    assert [span[1] for span in receiver.spans if span[3] == 2] == ["%016x" % each
                                                                   for each in (0xc2, 0xc3)]
    assert receiver.posts[0][1]["X-Scope"] == "a"
    done = collector.run("export", "--otlp", url, "--until", "2001-01-01")
    assert (done.returncode, done.stdout) == (0, "0 requests with 0 spans sent to %s/v1/traces\n" % url)
    done = collector.run("export", "--otlp", url, "--since", "nonsense")
    assert done.returncode == 2 and "--since: nonsense is no time" in done.stderr
    receiver.status = 400
    done = collector.run("export", "--otlp", url)
    assert done.returncode == 1 and "6 spans were not taken" in done.stderr
    for wrong in (["export"], ["export", "--otlp", url, ROOT], ["export", "--since", "1h", ROOT]):
        assert collector.run(*wrong).returncode == 2, wrong


def test_a_place_that_was_away_gets_the_rest_after_a_restart(place, receiver):
    receiver.status = 503
    collector = place(PLACE % ("main", receiver.port))
    for number in range(3):
        send(collector, "%016x" % (0xc1 + number))
    until(lambda: receiver.posts)
    [shown] = destinations(collector)
    assert shown["waiting"] >= 1 and shown["trouble"] == "it answered with status 503"
    assert collector.stop() == (0, "")
    receiver.status = 200
    collector = place(PLACE % ("main", receiver.port))
    receiver.wait(6)
    assert collector.stop() == (0, "")
    collector = place(PLACE % ("main", receiver.port))
    send(collector, "%016x" % 0xd1)
    receiver.wait(8)
    roots = [span[1] for span in receiver.spans if span[3] == 2]
    assert roots == ["%016x" % each for each in (0xc1, 0xc2, 0xc3, 0xd1)]


def test_a_reload_changes_where_requests_go(place, receiver):
    collector = place("")
    done = collector.run("destinations")
    assert (done.returncode, done.stdout) == (1, "")
    assert "export.otlp" in done.stderr
    collector.file.write_text(PLACE % ("main", receiver.port) + 'application = "S*"\n')
    collector.process.send_signal(signal.SIGHUP)
    until(lambda: destinations(collector))
    send(collector, "%016x" % 0xc1, application="Blog")
    send(collector, "%016x" % 0xc2)
    receiver.wait(2)
    assert receiver.spans[0][1] == "%016x" % 0xc2
    collector.file.write_text("")
    collector.process.send_signal(signal.SIGHUP)
    until(lambda: not destinations(collector))


def test_whom_nobody_answers_does_not_keep_it_from_ending(place, receiver):
    receiver.status = 503
    collector = place(PLACE % ("main", receiver.port) + PLACE % ("other", 1))
    send(collector)
    until(lambda: len(destinations(collector)) == 2 and
          all(each["retries"] for each in destinations(collector)))
    assert collector.stop() == (0, "")


def test_destinations_are_known_to_a_collector_alone(tmp_path):
    (tmp_path / "store").mkdir()
    collector = conftest.Collector(os.environ["KAQ_COLLECTOR"], tmp_path / "store")
    assert collector.stop() == (0, "")
    done = collector.run("destinations")
    assert done.returncode == 1 and "no collector runs" in done.stderr
