"""The credentials the TLS and AUTH tests use. The test command searches every log, capture and
artifact under build/ for TEST_PASSWORD after the tests: it must never be found."""

TEST_USER = "submitter@letterdove.test"
TEST_PASSWORD = "Pw-9c41e7-d0v3-never-shown"


# OAuth2 (XOAUTH2): the page's client at the tests' token endpoint, its refresh token, the SMTP
# server's own client for introspection, and the prefix of every access token the endpoint
# issues. The test command searches every file under build/ for each of them afterwards (the
# access tokens may stand only in the component's token cache files).
TEST_CLIENT_ID = "letterdove-test-client"
TEST_CLIENT_SECRET = "Cs-1f8e20-oauth-never-shown"
TEST_REFRESH_TOKEN = "Rt-6b93d4-oauth-never-shown"
TEST_RESOURCE_CLIENT_ID = "letterdove-test-smtp"
TEST_RESOURCE_SECRET = "Rs-c07a55-introspect"
TEST_TOKEN_PREFIX = "Tk-4d2a8b-"
