<?php
// Reads one message from standard input with PHP's mailparse extension and prints what it
// understood, in the JSON form of read_with_mime_tools.pl. mailparse leaves encoded-words as
// they are; they are decoded with iconv_mime_decode, as PHP pages do.
$raw = stream_get_contents(STDIN);
$message = mailparse_msg_create();
mailparse_msg_parse($message, $raw);
$structure = mailparse_msg_get_structure($message);
$top = mailparse_msg_get_part_data(mailparse_msg_get_part($message, $structure[0]));
function shown($value) {
  if ($value === null) return null;
  $decoded = iconv_mime_decode($value, ICONV_MIME_DECODE_CONTINUE_ON_ERROR, "UTF-8");
  return bin2hex($decoded === false ? $value : $decoded);
}
$headers = [];
foreach (array_slice($argv, 1) as $name) {
  $headers[$name] = shown($top["headers"][strtolower($name)] ?? null);
}
$result = ["subject" => shown($top["headers"]["subject"] ?? null),
           "from" => shown($top["headers"]["from"] ?? null),
           "to" => shown($top["headers"]["to"] ?? null),
           "headers" => (object)$headers, "parts" => []];
foreach ($structure as $section) {
  $part = mailparse_msg_get_part($message, $section);
  $data = mailparse_msg_get_part_data($part);
  if (str_starts_with($data["content-type"], "multipart/")) continue;
  $name = $data["disposition-filename"] ?? ($data["content-name"] ?? null);
  $result["parts"][] = [
    "type" => $data["content-type"],
    "charset" => $data["content-charset"] ?? null,
    "filename" => $name === null ? null : shown($name),
    "attachment" => ($data["content-disposition"] ?? "") === "attachment",
    "bytes" => bin2hex(mailparse_msg_extract_part($part, $raw, null)),
  ];
}
echo json_encode($result), "\n";
unset($part);
mailparse_msg_free($message);
