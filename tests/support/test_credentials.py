"""The credentials the TLS and AUTH tests use. The test command searches every log, capture and
artifact under build/ for TEST_PASSWORD after the tests: it must never be found."""

TEST_USER = "submitter@letterdove.test"
TEST_PASSWORD = "Pw-9c41e7-d0v3-never-shown"

