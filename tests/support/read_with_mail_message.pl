#!/usr/bin/perl
# Reads one message from standard input with Perl's Mail::Message (Mail::Box) and prints what it
# understood, in the JSON form of read_with_mime_tools.pl.
use strict;
use warnings;
use Encode qw(encode);
use JSON::PP;
use Mail::Message;

binmode STDIN;
my $message = Mail::Message->read(\*STDIN);

sub hex_of {
  my ($text) = @_;
  return undef unless defined $text;
  # Mail::Message answers decoded characters, also those below 256 without Perl's UTF-8 flag.
  return unpack('H*', encode('UTF-8', "$text"));
}

sub decoded {
  my ($head, $name) = @_;
  my $field = $head->study($name);
  return undef unless defined $field;
  return hex_of($field->decodedBody);
}

my $head = $message->head;
my %result = (
  subject => decoded($head, 'Subject'),
  from => decoded($head, 'From'),
  to => decoded($head, 'To'),
  from_addresses => [map { $_->address } $message->from],
  headers => {map { ($_ => decoded($head, $_)) } @ARGV},
  parts => [],
);
for my $part ($message->parts('RECURSE')) {
  next if $part->isMultipart;
  my $body = $part->body;
  my $disposition = $part->head->get('Content-Disposition');
  push @{$result{parts}}, {
    type => lc($body->mimeType->type),
    charset => scalar $body->charset,
    filename => hex_of(scalar $body->dispositionFilename),
    attachment => (defined $disposition && $disposition->body =~ /^attachment/i)
                  ? JSON::PP::true : JSON::PP::false,
    bytes => unpack('H*', $body->decoded->string),
  };
}
print JSON::PP->new->canonical->encode(\%result), "\n";
