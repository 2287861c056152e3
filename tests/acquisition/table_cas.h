/*
 * Reads the test tables shared with the Python package's readers: lire_cas opens a file, skips
 * empty lines and lines starting with '#', splits each other line on tabs with champs_tsv and
 * unescapes each field with octets, keeping each case's line number in the table.
 */
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The tables shared with the Python package's readers: tab-separated fields,
// in which \n \r \t \\ and \xNN stand for those bytes.
inline std::vector<std::string> champs_tsv(const std::string &ligne)
{
    std::vector<std::string> c;
    std::size_t d = 0;
    for (std::size_t f; (f = ligne.find('\t', d)) != std::string::npos; d = f + 1) c.push_back(ligne.substr(d, f - d));
    c.push_back(ligne.substr(d));
    return c;
}

inline std::string octets(const std::string &texte)
{
    std::string o;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        // A backslash that is the text's last byte is kept as is.
        if (texte[i] != '\\' || i + 1 == texte.size()) {
            o += texte[i];
            continue;
        }
        char c = texte[++i];
        if (c == 'n') o += '\n';
        else if (c == 'r') o += '\r';
        else if (c == 't') o += '\t';
        else if (c == 'x' && i + 2 < texte.size()) {
            o += static_cast<char>(std::stoi(texte.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else o += c;
    }
    return o;
}

struct cas_table {
    int ligne;                       // in the table
    std::vector<std::string> champs; // unescaped
};

inline std::vector<cas_table> lire_cas(const char *chemin)
{
    std::ifstream f(chemin);
    // EXPECT_TRUE marks the failure but goes on; an unopened stream then reads no line and the
    // list comes back empty.
    EXPECT_TRUE(f) << chemin;
    std::vector<cas_table> cas;
    std::string l;
    // n counts every line, skipped ones included, so it matches the file's own numbering.
    for (int n = 1; std::getline(f, l); ++n) {
        if (l.empty() || l[0] == '#') continue;
        cas_table k{n, {}};
        for (const std::string &c : champs_tsv(l)) k.champs.push_back(octets(c));
        cas.push_back(std::move(k));
    }
    return cas;
}
