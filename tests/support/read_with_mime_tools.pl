#!/usr/bin/perl
# Reads one message from standard input with Perl's MIME-tools and prints what it understood
# as JSON: the decoded Subject and address fields, the mailboxes of From, the named headers
# decoded, and every leaf part (type, charset, recommended file name, decoded bytes in hex).
use strict;
use warnings;
use Encode qw(encode);
use JSON::PP;
use MIME::Parser;
use MIME::Words qw(decode_mimewords);
use Mail::Address;

binmode STDIN;
my $parser = MIME::Parser->new;
$parser->output_to_core(1);
$parser->decode_headers(0);
my $entity = $parser->parse(\*STDIN);

sub unfolded {
  my ($head, $name) = @_;
  my $value = $head->get($name);
  return undef unless defined $value;
  $value =~ s/\r?\n$//;
  $value =~ s/\r?\n([ \t])/$1/g;
  $value =~ s/^[ \t]+//;
  return $value;
}

# The bytes a reader shows for a header: its encoded-words decoded (their bytes, as sent).
sub decoded {
  my $value = unfolded(@_);
  return undef unless defined $value;
  return unpack('H*', join('', map { $_->[0] } decode_mimewords($value)));
}

# A name MIME-tools hands back as characters (decoded by RFC 2231) goes out as UTF-8.
sub bytes_of {
  my ($text) = @_;
  return undef unless defined $text;
  return unpack('H*', utf8::is_utf8($text) ? encode('UTF-8', $text) : $text);
}

my $head = $entity->head;
my @from = Mail::Address->parse(unfolded($head, 'From') // '');
my %result = (
  subject => decoded($head, 'Subject'),
  from => decoded($head, 'From'),
  to => decoded($head, 'To'),
  from_addresses => [map { $_->address } @from],
  headers => {map { ($_ => decoded($head, $_)) } @ARGV},
  parts => [],
);
for my $part ($entity->parts_DFS) {
  next if $part->parts || $part->mime_type =~ m{^multipart/};
  my $body = $part->bodyhandle ? $part->bodyhandle->as_string : '';
  push @{$result{parts}}, {
    type => $part->mime_type,
    charset => $part->head->mime_attr('content-type.charset'),
    filename => bytes_of($part->head->recommended_filename),
    attachment => (($part->head->mime_attr('content-disposition') // '') eq 'attachment') ? JSON::PP::true : JSON::PP::false,
    bytes => unpack('H*', $body),
  };
}
print JSON::PP->new->canonical->encode(\%result), "\n";
