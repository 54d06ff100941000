#!/usr/bin/perl
# Reads and writes DBF/CDX files with the Perl XBase module (an xBase implementation independent
# of ours), for the compatibility tests of the table layer. One line per item, fields separated by
# TAB; inside a value "\" "TAB" and "LF" are written as \\ \t \n. Field values are UTF-8; index
# keys are written as the raw bytes the module decoded (the table's code page).
#
#   estrutura ARQ.DBF                    NAME TYPE WIDTH DECIMALS per field
#   registros ARQ.DBF CP                 RECNO DELETED(0/1) VALUE... per record (CP: cp850/cp1252)
#   cria ARQ.DBF CP                      stdin: line 1 = NAME:TYPE:WIDTH:DEC fields; then rows
#   acrescenta ARQ.DBF CP                stdin: rows appended at the end
#   altera ARQ.DBF CP RECNO CAMPO VALOR  changes one field of one record
#   apaga ARQ.DBF RECNO                  marks a record deleted
#   tags ARQ.CDX                         the tag names of a compound index
#   indice ARQ.CDX TAG [TIPO]            KEY RECNO per entry, in index order; TIPO N decodes the
#                                        keys as numbers (numeric tags, and date tags as Julian
#                                        day numbers: the module's own date decoding needs
#                                        Time::JulianDay, which is not installed)
#   busca ARQ.CDX TAG CHAVE...           per CHAVE: CHAVE KEY RECNO for the entries from the first
#                                        key >= CHAVE while the key starts with CHAVE, or CHAVE "-"
#   seek ARQ.DBF CP ARQ.CDX TAG CAMPO CHAVE...
#                                        per CHAVE: positions the table through the index (find_eq)
#                                        and prints CHAVE RECNO CAMPO of the first row found, or
#                                        CHAVE "-"
#
# Rows on stdin are TAB-separated values in UTF-8 with the same escapes; dates as YYYYMMDD,
# logicals T/F, an empty value is a blank field. Exit status 2 with the module's message on error.
use strict;
use warnings;
use Encode qw(decode encode);
use XBase;
use XBase::Index;

binmode STDOUT, ':raw';
binmode STDIN, ':raw';

sub falha { print STDERR "xbase_ler: @_\n"; exit 2; }

sub escapa {
    my $v = shift;
    return '' unless defined $v;
    $v =~ s/\\/\\\\/g;
    $v =~ s/\t/\\t/g;
    $v =~ s/\n/\\n/g;
    return $v;
}

sub desescapa {
    my $v = shift;
    $v =~ s/\\(.)/$1 eq 't' ? "\t" : $1 eq 'n' ? "\n" : $1/ge;
    return $v;
}

sub linha { print join("\t", map { escapa($_) } @_), "\n"; }

sub abre {
    my ($arq) = @_;
    my $t = XBase->new(name => $arq) or falha(XBase->errstr);
    return $t;
}

# A value read from stdin (UTF-8) converted to what the module writes into the field.
sub valor_para_gravar {
    my ($t, $i, $texto, $cp) = @_;
    my $tipo = ($t->field_types)[$i];
    return undef if $texto eq '';
    return encode($cp, decode('UTF-8', $texto), Encode::FB_CROAK) if $tipo eq 'C';
    return ($texto =~ /^[TtYy]/ ? 1 : 0) if $tipo eq 'L';
    return $texto;
}

sub le_linhas {
    my @r;
    while (my $l = <STDIN>) {
        $l =~ s/\r?\n$//;
        push @r, [map { desescapa($_) } split(/\t/, $l, -1)];
    }
    return @r;
}

sub grava_linhas {
    my ($t, $cp, @linhas) = @_;
    my $n = scalar($t->field_names);
    for my $l (@linhas) {
        my @v = map { valor_para_gravar($t, $_, $l->[$_] // '', $cp) } 0 .. $n - 1;
        $t->set_record($t->last_record + 1, @v) or falha($t->errstr);
    }
}

sub abre_indice {
    my ($arq, $tag, $tipo) = @_;
    # The module must be told how to decode the keys (it guesses only for a single-field key).
    my $i = XBase::Index->new($arq, tag => $tag, type => ($tipo // 'C')) or falha(XBase::Index->errstr);
    return $i;
}

my $cmd = shift @ARGV // falha('comando ausente');

if ($cmd eq 'estrutura') {
    my $t = abre($ARGV[0]);
    my @n = $t->field_names; my @ty = $t->field_types; my @w = $t->field_lengths; my @d = $t->field_decimals;
    linha(encode('UTF-8', $n[$_]), $ty[$_], $w[$_], $d[$_]) for 0 .. $#n;
}
elsif ($cmd eq 'registros') {
    my ($arq, $cp) = @ARGV;
    my $t = abre($arq);
    my @ty = $t->field_types;
    for my $r (0 .. $t->last_record) {
        my ($del, @v) = $t->get_record($r);
        falha($t->errstr) unless defined $del;
        for my $i (0 .. $#v) {
            next unless defined $v[$i];
            if ($ty[$i] eq 'C') { $v[$i] =~ s/ +$//; $v[$i] = encode('UTF-8', decode($cp, $v[$i])); }
            elsif ($ty[$i] eq 'L') { $v[$i] = $v[$i] ? 'T' : 'F'; }
        }
        linha($r + 1, $del ? 1 : 0, @v);
    }
}
elsif ($cmd eq 'cria') {
    my ($arq, $cp) = @ARGV;
    my $defs = <STDIN> // falha('estrutura ausente');
    $defs =~ s/\r?\n$//;
    my (@n, @ty, @w, @d);
    for my $f (split /\t/, $defs) {
        my ($nome, $tipo, $tam, $dec) = split /:/, $f;
        push @n, $nome; push @ty, $tipo; push @w, $tam; push @d, $dec;
    }
    # Language byte: 0x02 DOS 850, 0x03 Windows 1252.
    my $t = XBase->create(name => $arq, field_names => \@n, field_types => \@ty, field_lengths => \@w,
                          field_decimals => \@d, codepage => ($cp eq 'cp850' ? 0x02 : 0x03))
        or falha(XBase->errstr);
    grava_linhas($t, $cp, le_linhas());
    $t->close;
}
elsif ($cmd eq 'acrescenta') {
    my ($arq, $cp) = @ARGV;
    my $t = abre($arq);
    grava_linhas($t, $cp, le_linhas());
    $t->close;
}
elsif ($cmd eq 'altera') {
    my ($arq, $cp, $recno, $campo, $valor) = @ARGV;
    my $t = abre($arq);
    my $i = $t->field_name_to_num(uc $campo) // falha("campo $campo");
    $t->update_record_hash($recno - 1, uc($campo) => valor_para_gravar($t, $i, $valor, $cp)) or falha($t->errstr);
    $t->close;
}
elsif ($cmd eq 'apaga') {
    my ($arq, $recno) = @ARGV;
    my $t = abre($arq);
    $t->delete_record($recno - 1) or falha($t->errstr);
    $t->close;
}
elsif ($cmd eq 'tags') {
    # Without a tag the module opens the first one, whose key type it must be told.
    my $i = XBase::Index->new($ARGV[0], type => 'C') or falha(XBase::Index->errstr);
    linha($_) for $i->tags;
}
elsif ($cmd eq 'indice') {
    my $i = abre_indice(@ARGV[0, 1, 2]);
    $i->prepare_select or falha($i->errstr);
    while (my ($k, $r) = $i->fetch) { linha($k, $r); }
    falha($i->errstr) if $i->errstr;
}
elsif ($cmd eq 'busca') {
    my ($arq, $tag, @chaves) = @ARGV;
    my $i = abre_indice($arq, $tag);
    for my $chave (@chaves) {
        $i->prepare_select_eq($chave) or falha($i->errstr);
        my $achou = 0;
        while (my ($k, $r) = $i->fetch) {
            last if substr($k, 0, length $chave) ne $chave;
            linha($chave, $k, $r);
            $achou = 1;
        }
        falha($i->errstr) if $i->errstr;
        linha($chave, '-') unless $achou;
    }
}
elsif ($cmd eq 'seek') {
    my ($arq, $cp, $cdx, $tag, $campo, @chaves) = @ARGV;
    my $t = abre($arq);
    my $cur = $t->prepare_select_with_index([$cdx, $tag, 'C'], uc $campo) or falha($t->errstr);
    for my $chave (@chaves) {
        $cur->find_eq($chave);
        my @v = $cur->fetch;
        if (!@v) { linha($chave, '-'); next; }
        my $v = $v[0] // '';
        $v =~ s/ +$//;
        # The index cursor's last_fetched counts from zero.
        linha($chave, $cur->last_fetched + 1, encode('UTF-8', decode($cp, $v)));
    }
}
else {
    falha("comando desconhecido: $cmd");
}
