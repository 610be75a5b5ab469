/*
 * Builds the guard's word tables in build() and hands them out through get(). The tables hold
 * words already lower-cased, in two spellings: apostropheContractions is keyed with the
 * apostrophe, the others without it. Most are plain lists, while numberWords is completed by loops
 * that join units, tens and endings. The tables lean on each other: what a contraction leaves out
 * is usually a word that `ignored` holds, so an edit to one table can call for an edit to another.
 */
#include "quick_notes/cleanup_guard_words.h"

namespace klovi::voice::internal {
namespace {

CleanupGuardWords build() {
  CleanupGuardWords w;
  // Apart from "and" and "or", which are also connectives, no word here is in another set. Adding
  // a modal, pronoun or negation would put it in two tables with opposite meanings.
  w.ignored = {"um",    "uh",     "uhm",    "erm",      "er",        "ah",        "eh",    "hmm",
               "mm",    "mhm",    "like",   "yeah",     "okay",      "ok",        "right", "well",
               "so",    "just",   "really", "actually", "basically", "literally", "sort",  "kind",
               "mean",  "know",   "guess",  "anyway",   "anyways",   "a",         "an",    "the",
               "but",   "then",   "than",   "that",     "and",       "or",        "this",  "these",
               "those", "there",  "here",   "it",       "its",       "is",        "are",   "was",
               "were",  "be",     "been",   "being",    "am",        "of",        "in",    "on",
               "at",    "for",    "with",   "by",       "as",        "about",     "you",   "your",
               "yours", "do",     "does",   "did",      "doing",     "done",      "have",  "has",
               "had",   "having", "s",      "t"};
  // Contractions appear here without their apostrophe. Those built on a modal are also keys of
  // negatedModals, which keeps the modal: "cant" stands for "can" and "not", while "dont" stands
  // for "not" alone.
  w.negations = {"not",     "no",      "never", "none",   "nothing", "nobody",
                 "nowhere", "neither", "nor",   "cannot", "without", "dont",
                 "doesnt",  "didnt",   "cant",  "wont",   "wouldnt", "shouldnt",
                 "couldnt", "isnt",    "arent", "wasnt",  "werent",  "hasnt",
                 "havent",  "hadnt",   "aint",  "mustnt", "shant"};
  w.modals = {"will", "would", "shall", "should", "can", "could", "may", "might", "must", "ought"};
  // "you", "your", "yours", "it" and "its" are not here but in `ignored`, so they carry no weight
  // as pronouns.
  w.pronouns = {"i",  "me",  "my",  "mine", "myself", "we",   "us",   "our",  "ours",  "ourselves",
                "he", "him", "his", "she",  "her",    "hers", "they", "them", "their", "theirs"};
  w.connectives = {"and", "or"};
  w.conditionals = {"if", "unless"};
  w.directionals = {"to", "from", "into", "onto"};
  w.negatedModals = {{"shouldnt", "should"}, {"couldnt", "could"}, {"wouldnt", "would"},
                     {"wont", "will"},       {"cant", "can"},      {"cannot", "can"},
                     {"mustnt", "must"},     {"shant", "shall"},   {"mightnt", "might"}};
  // "we'll" and "we're" have no entry here: without the apostrophe they read "well" and "were",
  // which are ignored words. Only apostropheContractions can tell them apart.
  w.pronounContractions = {{"im", "i"},       {"ive", "i"},       {"hes", "he"},
                           {"shes", "she"},   {"theyre", "they"}, {"theyve", "they"},
                           {"theyd", "they"}, {"weve", "we"}};
  // Each value lists only the tokens that carry weight. "i'm" gives "i" because "am" is ignored,
  // "you'll" gives "will" because "you" is ignored, and "don't" gives "not" because "do" is
  // ignored. The whole word is the key since stems are irregular: cutting "n't" from "won't" would
  // leave "wo", not "will".
  w.apostropheContractions = {{"i'll", {"i", "will"}},
                              {"i'd", {"i", "would"}},
                              {"i'm", {"i"}},
                              {"i've", {"i"}},
                              {"we'll", {"we", "will"}},
                              {"we'd", {"we", "would"}},
                              {"we're", {"we"}},
                              {"we've", {"we"}},
                              {"he'll", {"he", "will"}},
                              {"he'd", {"he", "would"}},
                              {"he's", {"he"}},
                              {"she'll", {"she", "will"}},
                              {"she'd", {"she", "would"}},
                              {"she's", {"she"}},
                              {"they'll", {"they", "will"}},
                              {"they'd", {"they", "would"}},
                              {"they're", {"they"}},
                              {"they've", {"they"}},
                              {"you'll", {"will"}},
                              {"you'd", {"would"}},
                              {"it'll", {"will"}},
                              {"it'd", {"would"}},
                              {"that'll", {"will"}},
                              {"that'd", {"would"}},
                              {"there'll", {"will"}},
                              {"there'd", {"would"}},
                              {"who'll", {"will"}},
                              {"who'd", {"would"}},
                              {"won't", {"will", "not"}},
                              {"can't", {"can", "not"}},
                              {"shouldn't", {"should", "not"}},
                              {"couldn't", {"could", "not"}},
                              {"wouldn't", {"would", "not"}},
                              {"mustn't", {"must", "not"}},
                              {"don't", {"not"}},
                              {"doesn't", {"not"}},
                              {"didn't", {"not"}},
                              {"isn't", {"not"}},
                              {"aren't", {"not"}},
                              {"wasn't", {"not"}},
                              {"weren't", {"not"}},
                              {"hasn't", {"not"}},
                              {"haven't", {"not"}},
                              {"hadn't", {"not"}}};

  const std::vector<std::string> units = {"one", "two",   "three", "four", "five",
                                          "six", "seven", "eight", "nine"};
  const std::vector<std::string> tens = {"twenty", "thirty",  "forty",  "fifty",
                                         "sixty",  "seventy", "eighty", "ninety"};
  // These are the words the loops below cannot form: simple numbers, words that alter a number
  // such as "minus" or "point", and irregular ordinals such as "fifth" and "twelfth".
  w.numberWords = {"zero",     "ten",      "eleven",    "twelve",   "thirteen", "fourteen",
                   "fifteen",  "sixteen",  "seventeen", "eighteen", "nineteen", "hundred",
                   "thousand", "million",  "billion",   "dozen",    "point",    "decimal",
                   "minus",    "negative", "percent",   "first",    "second",   "third",
                   "fifth",    "eighth",   "ninth",     "twelfth"};
  for (const std::string& unit : units) w.numberWords.insert(unit);
  for (const std::string& ten : tens) {
    w.numberWords.insert(ten);
    // Covers compounds run together, such as "twentyone". A hyphenated "twenty-one" is compared by
    // its parts, and both parts are in the set on their own.
    for (const std::string& unit : units) w.numberWords.insert(ten + unit);
    // Swaps the final "y" for "ieth": "forty" becomes "fort", then "fortieth". An entry in `tens`
    // must therefore end in "y".
    w.numberWords.insert(ten.substr(0, ten.size() - 1) + "ieth");
  }
  // Only bases that take a bare "th" belong here. "five" or "nine" would yield "fiveth" and
  // "nineth", so their ordinals are spelled out above.
  for (const char* base :
       {"four", "six", "seven", "ten", "eleven", "thirteen", "fourteen", "fifteen", "sixteen",
        "seventeen", "eighteen", "nineteen", "hundred", "thousand", "million", "billion"}) {
    w.numberWords.insert(std::string(base) + "th");
  }
  return w;
}

}  // namespace

// The tables live until static destruction at exit, so references into them may be kept while the
// program runs. As they are const, readers need no lock.
const CleanupGuardWords& CleanupGuardWords::get() {
  static const CleanupGuardWords words = build();
  return words;
}

}  // namespace klovi::voice::internal
