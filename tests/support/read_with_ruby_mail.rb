# Reads one message from standard input with Ruby's mail gem (ruby-mail) and prints what it
# understood, in the JSON form of read_with_mime_tools.pl.
require "json"
require "mail"

def hex_of(text)
  text.nil? ? nil : text.to_s.dup.force_encoding("BINARY").unpack1("H*")
end

mail = Mail.read_from_string($stdin.binmode.read)
decoded = lambda { |name| (field = mail[name]).nil? ? nil : field.decoded }
result = {
  subject: hex_of(mail.subject),
  from: hex_of(decoded.call("From")),
  to: hex_of(decoded.call("To")),
  from_addresses: mail.from || [],
  headers: ARGV.to_h { |name| [name, hex_of(decoded.call(name))] },
  parts: [],
}
leaves = mail.multipart? ? mail.all_parts.reject(&:multipart?) : [mail]
leaves.each do |part|
  result[:parts] << {
    type: part.mime_type || "text/plain",
    charset: part.content_type_parameters && part.content_type_parameters["charset"],
    filename: hex_of(part.filename),
    attachment: !!(part.header["Content-Disposition"] &&
                   part.header["Content-Disposition"].to_s =~ /\Aattachment/i),
    bytes: part.body.decoded.b.unpack1("H*"),
  }
end
puts JSON.generate(result)
