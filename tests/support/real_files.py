"""Real files of the kinds a public form receives, made by Debian's own tools (ghostscript,
ImageMagick, zip), and the disguised ones a visitor may send in their place."""

import shutil
import subprocess
import zipfile
from pathlib import Path

TOOLS = ("gs", "convert", "zip")
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")


def tools_missing():
    """Why the files cannot be made here, or None."""
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    return "missing: " + ", ".join(missing) if missing else None


def _office_package(path, main_entry):
    # The order Office writes: [Content_Types].xml first, the package relations, the part.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns='
                         '"http://schemas.openxmlformats.org/package/2006/content-types"/>')
        package.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
        package.writestr(main_entry, '<?xml version="1.0"?><document/>')


def make_real_files(folder):
    """Writes the files into `folder` and returns {label: path}."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    made = {}

    pdf = folder / "letter.pdf"
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + str(pdf), "-c",
                    "/Helvetica findfont 20 scalefont setfont 72 720 moveto (Letter) show "
                    "showpage"], check=True, capture_output=True)
    made["pdf"] = pdf
    for extension in ("png", "jpg", "webp", "gif"):
        image = folder / ("photo." + extension)
        subprocess.run(["convert", "-size", "32x24", "gradient:red-blue", str(image)],
                       check=True, capture_output=True)
        made[extension] = image
    _office_package(folder / "report.docx", "word/document.xml")
    made["docx"] = folder / "report.docx"
    _office_package(folder / "sheet.xlsx", "xl/workbook.xml")
    made["xlsx"] = folder / "sheet.xlsx"
    # A package whose entries stand in another order: libmagic still names it Word, the
    # component's table wants [Content_Types].xml first.
    odd = folder / "reordered.docx"
    subprocess.run(["zip", "-q", "-X", "-j", str(odd), str(folder / "letter.pdf")], check=True)
    with zipfile.ZipFile(odd, "a") as package:
        package.writestr("[Content_Types].xml", "<Types/>")
        package.writestr("word/document.xml", "<document/>")
    made["docx, entries reordered"] = odd
    csv = folder / "members.csv"
    csv.write_bytes("Name;Stadt\nJosé;Köln\nRenée;Zürich\n".encode("latin-1"))
    made["csv, Latin-1"] = csv
    txt = folder / "notes.txt"
    txt.write_bytes(b"Plain seven-bit notes.\nSecond line.\n")
    made["txt, 7-bit"] = txt

    def disguised(label, name, data):
        path = folder / name
        path.write_bytes(data)
        made[label] = path

    disguised("ELF named .pdf", "invoice.pdf", Path("/bin/true").read_bytes())
    disguised("PNG named .pdf", "scan.pdf", made["png"].read_bytes())
    zipped = folder / "inner.zip"
    with zipfile.ZipFile(zipped, "w") as archive:
        archive.writestr("run.sh", "#!/bin/sh\necho hi\n")
    disguised("PDF+ZIP polyglot", "poly.pdf", pdf.read_bytes() + zipped.read_bytes())
    disguised("GIF header + script", "anim.gif",
              made["gif"].read_bytes()[:13] + b"<script>alert(document.cookie)</script>\n")
    disguised("PDF after a blank", "blank.pdf", b" " + pdf.read_bytes())
    disguised("empty file", "empty.pdf", b"")
    return made
