// Reads one message from standard input with node's mailparser (simpleParser) and prints what
// it understood, in the JSON form of read_with_mime_tools.pl. mailparser hands texts back as
// characters: they go out as UTF-8. It does not tell the text part's charset.
const { simpleParser } = require("mailparser");

const hex = (text) => (text === undefined || text === null ? null : Buffer.from(String(text), "utf8").toString("hex"));

const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", async () => {
  const parsed = await simpleParser(Buffer.concat(chunks), { skipTextToHtml: true, skipImageLinks: true });
  const headers = {};
  for (const name of process.argv.slice(2)) {
    const value = parsed.headers.get(name.toLowerCase());
    headers[name] = value === undefined ? null : hex(typeof value === "string" ? value : value.text || value.value);
  }
  const parts = [];
  if (parsed.text !== undefined) parts.push({ type: "text/plain", filename: null, attachment: false, bytes: hex(parsed.text) });
  if (parsed.html) parts.push({ type: "text/html", filename: null, attachment: false, bytes: hex(parsed.html) });
  for (const file of parsed.attachments) {
    parts.push({ type: file.contentType, filename: hex(file.filename), attachment: true, bytes: file.content.toString("hex") });
  }
  process.stdout.write(JSON.stringify({
    subject: hex(parsed.subject || ""), from: hex(parsed.from ? parsed.from.text : ""),
    to: hex(parsed.to ? parsed.to.text : ""),
    from_addresses: parsed.from ? parsed.from.value.map((m) => m.address) : [],
    headers, parts,
  }) + "\n");
});
