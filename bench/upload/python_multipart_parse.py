"""Parses a multipart body file with Debian's python3-multipart, as a peer for the upload
benchmark. Usage: python3 python_multipart_parse.py BODY-FILE BOUNDARY ; prints the seconds the
parse took and the file bytes seen."""
import sys
import time

from multipart.multipart import MultipartParser


def main(path, boundary):
    with open(path, "rb") as f:
        body = f.read()
    seen = [0]

    def on_part_data(data, start, end):
        seen[0] += end - start

    parser = MultipartParser(boundary.encode(), callbacks={"on_part_data": on_part_data})
    started = time.perf_counter()
    view = memoryview(body)
    for at in range(0, len(body), 65536):
        parser.write(view[at:at + 65536])
    parser.finalize()
    print(f"{time.perf_counter() - started} {seen[0]}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
