"""Custom header lines from Python: AddHeader and DelHeader answer their result codes."""
import letterdove


def test_add_and_delete_answer_their_codes():
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    steps = [
        ("deleting from an empty list", lambda: ld.DelHeader("X-Campaign"), 11),
        ("adding a header", lambda: ld.AddHeader("X-Campaign", "Spring"), 0),
        ("adding the same name again", lambda: ld.AddHeader("X-Campaign", "Summer"), 9),
        ("names differ in letter case", lambda: ld.addheader("x-campaign", "other"), 0),
        ("an empty name", lambda: ld.AddHeader("", "v"), 13),
        ("an empty value", lambda: ld.AddHeader("X-Empty", ""), 0),
        ("a name holding a colon", lambda: ld.AddHeader("X-A:B", "v"), 14),
        ("a name the component writes itself", lambda: ld.AddHeader("subject", "v"), 14),
        ("a name beginning with a blank", lambda: ld.AddHeader(" X-Fold", "v"), 14),
        ("deleting a name not in the list", lambda: ld.DelHeader("X-Missing"), 11),
        ("deleting the header", lambda: ld.DelHeader("X-Campaign"), 0),
        ("deleting it twice", lambda: ld.DelHeader("X-Campaign"), 11),
        ("bytes pass unchanged", lambda: ld.AddHeader(b"X-Bytes", b"\xff\xfe"), 0),
    ]
    for name, step, want in steps:
        assert step() == want, name
