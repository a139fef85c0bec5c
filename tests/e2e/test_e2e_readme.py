"""The README's snippets as a newcomer uses them: every Python and C++ block runs as written
(only the SMTP port 2525 becomes the test mail store's) and mails its message; a block that
needs a service of the reader's own (marked <!-- needs: ... -->) is compiled, every name it
uses defined; every block that shows a file of the project (marked <!-- file: PATH -->) is that
file, whole; the blocks of a recipe (marked <!-- with: NAME -->) run together, in order, in one
folder."""

import ast
import builtins
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"(?:<!-- file: (?P<file>\S+) -->\n|<!-- needs: (?P<needs>[^>]*) -->\n"
                   r"|<!-- with: (?P<with>[^>]*) -->\n)?"
                   r"```(?P<language>\w*)\n(?P<text>.*?)```\n", re.S)


def _blocks():
    return [match.groupdict() for match in BLOCK.finditer((ROOT / "README.md").read_text())]


RUNNABLE = [block for block in _blocks() if not block["file"] and not block["needs"] and
            not block["with"] and block["language"] in ("python", "cpp")]
NEEDING = [block for block in _blocks() if block["needs"]]
SHOWN_FILES = [block for block in _blocks() if block["file"]]


def _with_port(text, port):
    assert "2525" in text, "a snippet that mails names port 2525"
    return text.replace("2525", str(port))


@pytest.mark.parametrize("block", RUNNABLE, ids=[f"{b['language']}-{i}"
                                                for i, b in enumerate(RUNNABLE)])
def test_snippet_runs_as_written_and_mails(block, build_dir, mail_store, tmp_path):
    before = len(mail_store.messages())
    source = _with_port(block["text"], mail_store.port)
    if block["language"] == "python":
        run = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True,
                             timeout=60, cwd=tmp_path,
                             env=dict(os.environ, PYTHONPATH=str(ROOT / "python")))
    else:
        program = tmp_path / "snippet"
        (tmp_path / "snippet.cpp").write_text(source)
        compiled = subprocess.run(
            ["g++", "-std=c++20", "-Wall", "-Werror", f"-I{ROOT / 'include'}",
             str(tmp_path / "snippet.cpp"), "-o", str(program), f"-L{build_dir}", "-lletterdove",
             f"-Wl,-rpath,{build_dir}"], capture_output=True, text=True, timeout=120)
        assert compiled.returncode == 0, compiled.stderr
        run = subprocess.run([str(program)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("0 250"), run.stdout + run.stderr
    assert len(mail_store.wait_for_count(before + 1, lambda mail: True)) > before


def test_readme_has_runnable_snippets_and_shows_every_recipe():
    assert {block["language"] for block in RUNNABLE} == {"python", "cpp"}
    shown = {block["file"] for block in SHOWN_FILES}
    recipes = {str(path.relative_to(ROOT)) for path in (ROOT / "examples" / "deploy").rglob("*")
               if path.is_file()}
    assert recipes <= shown, recipes - shown


@pytest.mark.parametrize("block", SHOWN_FILES, ids=[b["file"] for b in SHOWN_FILES])
def test_shown_file_is_the_file(block):
    assert block["text"] == (ROOT / block["file"]).read_text(), block["file"]


@pytest.mark.parametrize("block", NEEDING, ids=[b["needs"] for b in NEEDING])
def test_snippet_for_a_service_of_ones_own_compiles_with_every_name_defined(block):
    assert block["language"] == "python", block["language"]
    tree = ast.parse(block["text"])
    defined = set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            defined |= {alias.asname or alias.name for alias in node.names}
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            defined.add(node.id)
    used = {node.id for node in ast.walk(tree)
            if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load)}
    assert used <= defined, used - defined
    assert "TimeOutSpan" in block["text"]


def _section(title):
    text = (ROOT / "README.md").read_text()
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


def _apt_lines(section):
    """The packages of each line of the section that starts with apt-get install."""
    return [set(line.split()[2:]) - {"-y"} for line in section.splitlines()
            if line.startswith("apt-get install")]


def test_building_names_in_one_line_every_package_to_a_first_mail_and_upload():
    # What the demo needs to build and run (the library, the page, the mail store) and the form
    # secret's openssl.
    listed = (ROOT / "scripts" / "demo-packages.txt").read_text().splitlines()
    needed = {line.strip() for line in listed if line.strip() and not line.startswith("#")}
    lines = _apt_lines(_section("Building"))
    assert len(lines) == 1, lines
    assert needed | {"openssl"} <= lines[0], needed - lines[0]
    assert "scripts/mail_store.py --port 2525" in _section("Building")


def test_installing_names_what_the_virtual_environment_needs():
    assert any({"python3-venv", "python3-wheel"} <= line
               for line in _apt_lines(_section("Installing")))


def test_dkim_recipe_makes_keys_prints_their_records_and_signs(mail_store, tmp_path):
    """The shell lines make the keys and print the TXT records; the Python block signs with
    both keys; dkimpy, given the printed records as DNS, verifies both signatures."""
    from support.dkim_keys import dkim_missing, dkimpy_results
    if dkim_missing():
        pytest.skip(dkim_missing())
    blocks = [block for block in _blocks() if block["with"] == "dkim keys"]
    assert [block["language"] for block in blocks] == ["sh", "sh", "python"]
    printed = ""
    for block in blocks[:2]:
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", block["text"]], cwd=tmp_path,
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        printed += run.stdout
    records = {name.encode(): text.encode() for name, text in
               re.findall(r'^(\S+) IN TXT "(.*)"$', printed, re.M)}
    assert set(records) == {b"rsa._domainkey.example.org.", b"ed._domainkey.example.org."}
    assert (tmp_path / "dkim-rsa.pem").stat().st_mode & 0o777 == 0o600

    class Records:
        @staticmethod
        def dnsfunc(name, timeout=5):
            return records.get(name if name.endswith(b".") else name + b".")

    before = len(mail_store.messages())
    run = subprocess.run([sys.executable, "-c", _with_port(blocks[2]["text"], mail_store.port)],
                         capture_output=True, text=True, timeout=60, cwd=tmp_path,
                         env=dict(os.environ, PYTHONPATH=str(ROOT / "python")))
    assert run.stdout.startswith("0 250"), run.stdout + run.stderr
    mail = mail_store.wait_for_count(before + 1, lambda mail: True)[-1]
    assert dkimpy_results(mail.raw, Records) == [True, True]
