"""The PrintStations API: pairing with a one-time token stored only as its digest, revoking,
and the job queue: enqueueing, polling oldest first, completing, listing, and the faults of
each argument."""

import hashlib
import uuid

import pytest

import velmora_embedded as ve
from store_support import NOT_UUID_DETAIL, UNKNOWN, execute, failure, insert_many

@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "print.db")


@pytest.fixture
def stations(db_path):
    return ve.Commerce(db_path).print_stations


def test_pairing_returns_a_token_stored_only_as_its_digest(stations, db_path):
    assert stations.is_supported() is True
    paired = stations.pair("Dock 1", printers=('Zebra "big"', "back\\slash"))
    token = paired.token
    assert len(token) == 64 and set(token) <= set("0123456789abcdef")
    assert token[12] == "4" and token[44] == "4" and token[16] in "89ab" and token[48] in "89ab"
    station = paired.station
    assert paired.station is not station and paired.station.id == station.id
    assert (station.name, station.printers, station.revoked, station.last_seen_at) == (
        "Dock 1", ['Zebra "big"', "back\\slash"], False, None)
    assert station.created_at == station.updated_at

    row = execute(db_path, "SELECT * FROM print_stations WHERE id = ?", (station.id,))[0]
    assert hashlib.sha256(token.encode()).hexdigest() in row
    assert all(token not in str(value) for value in row)
    assert token not in repr(paired) and token not in repr(station)
    assert execute(db_path, "SELECT printers FROM print_stations") == [('["Zebra \\"big\\"","back\\\\slash"]',)]

    other = stations.pair("Dock 1")
    assert other.token != token and other.station.printers == []
    assert [s.id for s in stations.list_stations()] == [other.station.id, station.id]
    with pytest.raises(AttributeError):
        station.name = "x"
    assert failure(lambda: stations.pair("x", printers="Zebra"), TypeError)


def test_lookup_takes_any_uuid_form(stations):
    s = stations.pair("Dock").station
    assert stations.get_station(s.id.upper()).id == s.id
    assert stations.get_station(s.id.replace("-", "")).id == s.id
    assert stations.get_station(UNKNOWN) is None
    assert failure(lambda: stations.get_station("nope"), ValueError) == "Invalid print_station UUID: " + NOT_UUID_DETAIL


def test_jobs_are_polled_oldest_first(stations, db_path):
    s = stations.pair("Dock").station
    first = stations.enqueue_job(s.id, "^XA^XZ")
    assert (first.status, first.payload_kind, first.printer_name, first.picked_up_at) == ("queued", "zpl", None, None)
    second = stations.enqueue_job(s.id, "%PDF", printer_name="not-listed", payload_kind="PDF")
    assert (second.payload_kind, second.printer_name) == ("pdf", "not-listed")
    # Equal creation times fall back to the order of queueing.
    execute(db_path, "UPDATE print_jobs SET created_at = '2024-01-01T00:00:00+00:00'")

    got = stations.next_job(s.id)
    assert (got.id, got.status) == (first.id, "picked_up")
    seen = stations.get_station(s.id)
    assert got.picked_up_at == seen.last_seen_at == seen.updated_at
    assert stations.next_job(s.id).id == second.id
    assert stations.next_job(s.id) is None
    assert stations.get_station(s.id).last_seen_at >= seen.last_seen_at
    assert stations.next_job(UNKNOWN) is None
    assert [j.id for j in stations.list_jobs(s.id)] == [second.id, first.id]


def test_a_job_stored_under_another_id_form_is_picked_up(stations, db_path):
    s = stations.pair("Dock").station
    stored = str(uuid.uuid4()).upper()
    execute(db_path, "INSERT INTO print_jobs (id, station_id, payload) VALUES (?, ?, 'x')", (stored, s.id))
    job = stations.next_job(s.id)
    assert (job.id, job.status) == (stored.lower(), "picked_up")
    assert execute(db_path, "SELECT status FROM print_jobs") == [("picked_up",)]


def test_completion_ignores_the_current_status(stations):
    s = stations.pair("Dock").station
    job = stations.enqueue_job(s.id, "x")
    failed = stations.complete_job(job.id, False)
    assert (failed.status, failed.picked_up_at) == ("failed", None)
    assert stations.complete_job(job.id, True).status == "printed"
    assert stations.next_job(s.id) is None
    assert failure(lambda: stations.complete_job(job.id, 1), TypeError)
    assert failure(lambda: stations.complete_job(UNKNOWN, True)) == "Failed to complete print job: Record not found"
    assert failure(lambda: stations.complete_job("nope", False), ValueError) == (
        "Invalid print_job UUID: " + NOT_UUID_DETAIL)


def test_list_jobs_filters_by_status(stations):
    s = stations.pair("Dock").station
    other = stations.pair("Other").station
    jobs = [stations.enqueue_job(s.id, str(i)) for i in range(3)]
    stations.enqueue_job(other.id, "elsewhere")
    stations.next_job(s.id)
    assert [j.id for j in stations.list_jobs(s.id, status="Picked_Up")] == [jobs[0].id]
    assert [j.payload for j in stations.list_jobs(s.id, status="QUEUED")] == ["2", "1"]
    assert stations.list_jobs(s.id, limit=0) == []
    assert [j.payload for j in stations.list_jobs(s.id, limit=1, offset=1)] == ["1"]
    assert stations.list_jobs(UNKNOWN) == []
    assert failure(lambda: stations.list_jobs(s.id, status="picked-up"), ValueError) == (
        "Invalid print job status: picked-up")
    assert failure(lambda: stations.list_jobs(s.id, limit=-1), OverflowError)


def test_list_jobs_pages_at_500_and_caps_at_1000(stations, db_path):
    s = stations.pair("Dock").station
    insert_many(db_path, "INSERT INTO print_jobs (id, station_id, payload) VALUES (?, ?, 'x')",
                [(str(uuid.uuid4()), s.id) for _ in range(1001)])
    assert len(stations.list_jobs(s.id)) == 500
    assert len(stations.list_jobs(s.id, limit=5000)) == 1000


def test_a_revoked_station_takes_no_jobs(stations, db_path):
    s = stations.pair("Dock").station
    queued = stations.enqueue_job(s.id, "before")
    stations.next_job(s.id)
    stations.enqueue_job(s.id, "still queued")
    seen = stations.get_station(s.id).last_seen_at

    revoked = stations.revoke_station(s.id)
    assert revoked.revoked is True
    assert stations.revoke_station(s.id).revoked is True
    assert failure(lambda: stations.enqueue_job(s.id, "after")) == (
        "Failed to enqueue print job: Conflict: station is revoked")
    assert failure(lambda: stations.next_job(s.id)) == "Failed to get next print job: Conflict: station is revoked"
    assert stations.get_station(s.id).last_seen_at == seen
    assert [j.status for j in stations.list_jobs(s.id)] == ["queued", "picked_up"]
    assert stations.list_jobs(s.id)[1].id == queued.id
    assert failure(lambda: stations.revoke_station(UNKNOWN)) == "Failed to revoke print station: Record not found"


@pytest.mark.parametrize("call, kind, message", [
    (lambda p, sid: p.enqueue_job(sid, "x", payload_kind="zpl "), ValueError, "Invalid print payload kind: zpl "),
    (lambda p, sid: p.enqueue_job(sid, "x", payload_kind=""), ValueError, "Invalid print payload kind: "),
    (lambda p, sid: p.enqueue_job(UNKNOWN, "x"), RuntimeError, "Failed to enqueue print job: Record not found"),
    # The id is checked before the kind.
    (lambda p, sid: p.enqueue_job("nope", "x", payload_kind="bad"), ValueError,
     "Invalid print_station UUID: " + NOT_UUID_DETAIL),
])
def test_enqueue_faults_queue_nothing(stations, db_path, call, kind, message):
    s = stations.pair("Dock").station
    assert failure(lambda: call(stations, s.id), kind) == message
    assert execute(db_path, "SELECT COUNT(*) FROM print_jobs") == [(0,)]


def test_a_bad_stored_status_fails_the_read(stations, db_path):
    s = stations.pair("Dock").station
    job = stations.enqueue_job(s.id, "x")
    execute(db_path, "UPDATE print_jobs SET status = 'Printed'")
    assert stations.list_jobs(s.id)[0].status == "printed"
    execute(db_path, "UPDATE print_jobs SET status = 'done'")
    assert failure(lambda: stations.list_jobs(s.id)) == (
        "Failed to list print jobs: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::print_station::PrintJobStatus for print_job.status: 'done' - Matching variant not found")
    # Completing overwrites the status before the job is read back, so it mends the row.
    assert stations.complete_job(job.id, True).status == "printed"
    execute(db_path, "UPDATE print_stations SET printers = '{}'")
    assert "Invalid JSON for print_station.printers" in failure(lambda: stations.list_stations())
