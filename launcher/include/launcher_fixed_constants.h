// Constants every peer of every build must agree on, and values that files
// written by one version carry, chosen once and never changed: a room code
// made by one build is read by every other, and a password record saved by
// one version is read by every later one. Add new ones beside; change none.
// DEVELOPERS.md records them.
#pragma once

#include <cstdint>

namespace launcher_fixed {

// ---- room codes ----
// The word at index i spells byte i. A theme's [room_words] list of 256
// words replaces them on both ends alike.
inline constexpr const char* kRoomWords[256] = {
    "ACORN",    "ALPHA",    "AMBER",   "ANCHOR",  "APPLE",   "ARROW",   "ASPEN",  "ATLAS",   "BADGER",  "BAKER",
    "BAMBOO",   "BANJO",    "BARLEY",  "BASIL",   "BEACON",  "BEAVER",  "BERRY",  "BIRCH",   "BISON",   "BLAZE",
    "BLOOM",    "BONSAI",   "BRAVO",   "BREEZE",  "BRICK",   "BRONZE",  "BUCKET", "BUFFALO", "BUGLE",   "CABIN",
    "CACTUS",   "CAMEL",    "CANDLE",  "CANYON",  "CARBON",  "CARGO",   "CASTLE", "CEDAR",   "CELLO",   "CHALK",
    "CHERRY",   "CHESS",    "CIDER",   "CITRUS",  "CLOVER",  "COBALT",  "COCOA",  "COMET",   "CORAL",   "COTTON",
    "COUGAR",   "COYOTE",   "CRANE",   "CRATER",  "CREEK",   "CRICKET", "CROWN",  "CRYSTAL", "CYPRESS", "DAISY",
    "DELTA",    "DESERT",   "DIESEL",  "DINGO",   "DOLPHIN", "DRAGON",  "DUNE",   "EAGLE",   "EASEL",   "ECHO",
    "ECLIPSE",  "EMBER",    "EMERALD", "FALCON",  "FERN",    "FIDDLE",  "FIESTA", "FJORD",   "FLINT",   "FOREST",
    "FOSSIL",   "FOX",      "GALAXY",  "GARNET",  "GECKO",   "GEYSER",  "GINGER", "GLACIER", "GOBLIN",  "GRANITE",
    "GRAPE",    "GRAVEL",   "GROVE",   "GUITAR",  "HAMMER",  "HARBOR",  "HAWK",   "HAZEL",   "HELIUM",  "HERON",
    "HICKORY",  "HONEY",    "HORIZON", "HUSKY",   "IGLOO",   "INDIGO",  "IRIS",   "IVORY",   "JACKAL",  "JADE",
    "JAGUAR",   "JASMINE",  "JESTER",  "JIGSAW",  "JUNGLE",  "KAYAK",   "KELP",   "KERNEL",  "KETTLE",  "KIWI",
    "KOALA",    "LAGOON",   "LANTERN", "LAVA",    "LEMON",   "LILAC",   "LIMBO",  "LINEN",   "LIZARD",  "LLAMA",
    "LOBSTER",  "LOTUS",    "LUNAR",   "LYNX",    "MAGNET",  "MAMMOTH", "MANGO",  "MAPLE",   "MARBLE",  "MARLIN",
    "MEADOW",   "MELON",    "MERCURY", "MESA",    "METEOR",  "MINT",    "MIRROR", "MOCHA",   "MONSOON", "MOOSE",
    "MOSAIC",   "MOSS",     "MUFFIN",  "MUSTANG", "NECTAR",  "NEON",    "NICKEL", "NOMAD",   "NOODLE",  "NUTMEG",
    "OAK",      "OASIS",    "OCEAN",   "OCELOT",  "OLIVE",   "ONYX",    "OPAL",   "ORBIT",   "ORCHID",  "OTTER",
    "OWL",      "OYSTER",   "PADDLE",  "PANDA",   "PANTHER", "PAPAYA",  "PARROT", "PEACH",   "PEBBLE",  "PELICAN",
    "PEPPER",   "PIANO",    "PICKLE",  "PILOT",   "PINE",    "PIXEL",   "PLANET", "PLUM",    "POLAR",   "PONY",
    "POPPY",    "PRAIRIE",  "PRISM",   "PUFFIN",  "PUMA",    "QUARTZ",  "QUASAR", "QUILL",   "RABBIT",  "RADISH",
    "RAINBOW",  "RAVEN",    "REEF",    "RHINO",   "RIVER",   "ROBIN",   "ROCKET", "RUBY",    "SADDLE",  "SAFFRON",
    "SALMON",   "SAPPHIRE", "SATURN",  "SCARAB",  "SEQUOIA", "SHADOW",  "SHERPA", "SIERRA",  "SILVER",  "SLOTH",
    "SPARROW",  "SPHINX",   "SPRUCE",  "SQUID",   "STORK",   "SUMMIT",  "SUNSET", "SWAN",    "TANGO",   "TAPIR",
    "TEAPOT",   "THUNDER",  "TIGER",   "TIMBER",  "TOPAZ",   "TORCH",   "TOUCAN", "TULIP",   "TUNDRA",  "TURTLE",
    "UMBRELLA", "UNICORN",  "VALLEY",  "VELVET",  "VIOLET",  "VOLCANO", "WAFFLE", "WALNUT",  "WALRUS",  "WILLOW",
    "WIZARD",   "WOMBAT",   "YAK",     "YUCCA",   "ZEBRA",   "ZEPHYR",
};

// Each carried byte is XORed with the low byte of mix(salt * kRoomMixMul +
// kRoomOffsets[position]), positions 0-3 the address octets and 4-5 the
// port's high and low bytes; mix(x) = ~x, x ^= x >> kRoomShift1,
// x *= kRoomMixOdd, x ^= x >> kRoomShift2.
inline constexpr uint32_t kRoomOffsets[6] = {0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu,
                                             0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
inline constexpr uint32_t kRoomMixMul = 0x9E3779B1u;
inline constexpr uint32_t kRoomMixOdd = 0x85EBCA6Bu;
inline constexpr int kRoomShift1 = 15;
inline constexpr int kRoomShift2 = 13;
// The port a six-word code stands for.
inline constexpr uint16_t kRoomDefaultPort = 7777;

// The words are 3 to 8 upper-case letters and all differ.
constexpr bool room_words_valid() {
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        for (const char* p = kRoomWords[i]; *p; ++p, ++n)
            if (*p < 'A' || *p > 'Z') return false;
        if (n < 3 || n > 8) return false;
        for (int j = 0; j < i; ++j) {
            const char *a = kRoomWords[i], *b = kRoomWords[j];
            while (*a && *a == *b) ++a, ++b;
            if (*a == *b) return false;
        }
    }
    return (kRoomMixOdd & 1u) != 0;
}
static_assert(room_words_valid(), "the room words must be 256 distinct words of 3-8 capitals");

}  // namespace launcher_fixed

// ---- password records ----------------------------------------------------------
// The 22-byte record a game that starts from a password keeps: a tag of
// seven capital letters and a zero, version 1, twelve digits 1..8, and a
// check byte (a multiply-by-33-and-XOR hash started from this seed).
inline constexpr char LAUNCHER_PASSWORD_TAG[8] = {'K', 'V', 'P', 'A', 'S', 'S', 'W', '\0'};
inline constexpr uint8_t LAUNCHER_PASSWORD_VERSION = 1;
inline constexpr uint8_t LAUNCHER_PASSWORD_SEED = 0x5A;
