#!/usr/bin/perl
# Reads one message from standard input with Perl's Email::MIME and prints what it understood,
# in the JSON form of read_with_mime_tools.pl: decoded Subject and address fields (as
# characters, sent as UTF-8 hex), the named headers, and every leaf part.
use strict;
use warnings;
use Encode qw(encode);
use Email::MIME;
use JSON::PP;

binmode STDIN;
my $raw = do { local $/; <STDIN> };
my $email = Email::MIME->new($raw);

sub hex_of {
  my ($text) = @_;
  return undef unless defined $text;
  return unpack('H*', utf8::is_utf8($text) ? encode('UTF-8', $text) : $text);
}

my %result = (
  subject => hex_of(scalar $email->header('Subject')),
  from => hex_of(scalar $email->header('From')),
  to => hex_of(scalar $email->header('To')),
  headers => {map { ($_ => hex_of(scalar $email->header($_))) } @ARGV},
  parts => [],
);
my @leaves;
$email->walk_parts(sub {
  my ($part) = @_;
  return if $part->subparts;
  push @leaves, $part;
});
for my $part (@leaves) {
  my ($type) = split /;/, ($part->content_type // 'text/plain');
  $type = lc($type // 'text/plain');
  $type =~ s/\s+//g;
  next if $type =~ m{^multipart/};
  my $disposition = $part->header('Content-Disposition') // '';
  push @{$result{parts}}, {
    type => $type,
    charset => $part->{ct}{attributes}{charset},
    filename => hex_of($part->filename),
    attachment => ($disposition =~ /^\s*attachment/i) ? JSON::PP::true : JSON::PP::false,
    bytes => unpack('H*', $part->body),
  };
}
print JSON::PP->new->canonical->encode(\%result), "\n";
