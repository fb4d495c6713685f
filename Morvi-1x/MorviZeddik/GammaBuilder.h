// Tone-curve builders of the scanner models. Each model's GammaBuilderImp
// gives its curves as value functions (one output level 0..255 for an input
// level x, a brightness b and a contrast level L of 1..7) and as table
// functions that fill n entries with the value function at x = 0 .. n-1.
//
// The tone-curve stage reaches the Brenik builder in OblinVS and the Lirrin
// builder in MorviHalvo; the model's colour-or-gray detection also calls
// them directly. The other builders are carried for the models that share
// this library.
//
// Levels outside 1..7 are taken as the nearest of them. The selector
// argument of the table functions (1 = the second curve set) is read by the
// Brenik builder only.
#pragma once

namespace Kez::Morvi {

namespace Brenik {
class GammaBuilderImp {
public:
    static unsigned char calcColorGamma(double x, unsigned char b, unsigned char L);
    static unsigned char calcGrayGamma(double x, unsigned char b, unsigned char L);
    static unsigned char calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L);
    static unsigned char calcBinGamma(double x, unsigned char b, unsigned char L);
    static unsigned char calcColorGamma2(double x, unsigned char b, unsigned char L);
    static unsigned char calcGrayGamma2(double x, unsigned char b, unsigned char L);
    static unsigned char calcErrorDiffusionGamma2(double x, unsigned char b, unsigned char L);
    static unsigned char calcBinGamma2(double x, unsigned char b, unsigned char L);
    // The input level whose binary-curve value is v.
    static double calcBinGammaInv(int v, unsigned char b, unsigned char L);
    static double calcBinGammaInv2(int v, unsigned char b, unsigned char L);

    static void buildColorGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0);
    static void buildGrayGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0);
    static void buildErrorDiffusionGamma(unsigned char* table, long n, unsigned char b, unsigned char L,
                                         int selector = 0);
    static void buildBinGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0);
};
}  // namespace Brenik

// The interface shared by the builders without a second curve set.
#define KEZ_GAMMA_BUILDER_COMMON                                                                                 \
    static unsigned char calcColorGamma(double x, unsigned char b, unsigned char L);                            \
    static unsigned char calcGrayGamma(double x, unsigned char b, unsigned char L);                             \
    static unsigned char calcErrorDiffusionGamma(double x, unsigned char b, unsigned char L);                   \
    static unsigned char calcBinGamma(double x, unsigned char b, unsigned char L);                              \
    static double calcBinGammaInv(int v, unsigned char b, unsigned char L);                                     \
    static void buildColorGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0); \
    static void buildGrayGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0);  \
    static void buildErrorDiffusionGamma(unsigned char* table, long n, unsigned char b, unsigned char L,         \
                                         int selector = 0);                                                     \
    static void buildBinGamma(unsigned char* table, long n, unsigned char b, unsigned char L, int selector = 0);

#define KEZ_GAMMA_BUILDER_PHOTO                                                                                \
    static unsigned char calcColorPhotoGamma(double x, unsigned char b, unsigned char L);                     \
    static unsigned char calcGrayPhotoGamma(double x, unsigned char b, unsigned char L);                      \
    static void buildColorPhotoGamma(unsigned char* table, long n, unsigned char b, unsigned char L,          \
                                     int selector = 0);                                                       \
    static void buildGrayPhotoGamma(unsigned char* table, long n, unsigned char b, unsigned char L,           \
                                    int selector = 0);

namespace Ombrik {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Ombrik

namespace Tessin {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Tessin

namespace Pelsin {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
    KEZ_GAMMA_BUILDER_PHOTO
};
}  // namespace Pelsin

namespace Zeddik {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
    KEZ_GAMMA_BUILDER_PHOTO
};
}  // namespace Zeddik

namespace Noddo {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Noddo

namespace Lirrin {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Lirrin

namespace Ferrun {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Ferrun

namespace Kelmo {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Kelmo

namespace Vantro {
class GammaBuilderImp {
public:
    KEZ_GAMMA_BUILDER_COMMON
};
}  // namespace Vantro

#undef KEZ_GAMMA_BUILDER_COMMON
#undef KEZ_GAMMA_BUILDER_PHOTO

}  // namespace Kez::Morvi
