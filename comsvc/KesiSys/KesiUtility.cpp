// Standard CRC-32 over a byte buffer: one look-up in the stored byte table per byte, or, for
// long buffers, three look-ups per word in tables derived from it.
#include "KesiUtility.h"

// Entry n: the CRC register after shifting n through the reflected polynomial 0xEDB88320
// eight times. Kept whole in read-only data.
// clang-format off
extern "C" const UINT32 _KesiCrc32Table[256] = {
    0x00000000U, 0x77073096U, 0xEE0E612CU, 0x990951BAU,
    0x076DC419U, 0x706AF48FU, 0xE963A535U, 0x9E6495A3U,
    0x0EDB8832U, 0x79DCB8A4U, 0xE0D5E91EU, 0x97D2D988U,
    0x09B64C2BU, 0x7EB17CBDU, 0xE7B82D07U, 0x90BF1D91U,
    0x1DB71064U, 0x6AB020F2U, 0xF3B97148U, 0x84BE41DEU,
    0x1ADAD47DU, 0x6DDDE4EBU, 0xF4D4B551U, 0x83D385C7U,
    0x136C9856U, 0x646BA8C0U, 0xFD62F97AU, 0x8A65C9ECU,
    0x14015C4FU, 0x63066CD9U, 0xFA0F3D63U, 0x8D080DF5U,
    0x3B6E20C8U, 0x4C69105EU, 0xD56041E4U, 0xA2677172U,
    0x3C03E4D1U, 0x4B04D447U, 0xD20D85FDU, 0xA50AB56BU,
    0x35B5A8FAU, 0x42B2986CU, 0xDBBBC9D6U, 0xACBCF940U,
    0x32D86CE3U, 0x45DF5C75U, 0xDCD60DCFU, 0xABD13D59U,
    0x26D930ACU, 0x51DE003AU, 0xC8D75180U, 0xBFD06116U,
    0x21B4F4B5U, 0x56B3C423U, 0xCFBA9599U, 0xB8BDA50FU,
    0x2802B89EU, 0x5F058808U, 0xC60CD9B2U, 0xB10BE924U,
    0x2F6F7C87U, 0x58684C11U, 0xC1611DABU, 0xB6662D3DU,
    0x76DC4190U, 0x01DB7106U, 0x98D220BCU, 0xEFD5102AU,
    0x71B18589U, 0x06B6B51FU, 0x9FBFE4A5U, 0xE8B8D433U,
    0x7807C9A2U, 0x0F00F934U, 0x9609A88EU, 0xE10E9818U,
    0x7F6A0DBBU, 0x086D3D2DU, 0x91646C97U, 0xE6635C01U,
    0x6B6B51F4U, 0x1C6C6162U, 0x856530D8U, 0xF262004EU,
    0x6C0695EDU, 0x1B01A57BU, 0x8208F4C1U, 0xF50FC457U,
    0x65B0D9C6U, 0x12B7E950U, 0x8BBEB8EAU, 0xFCB9887CU,
    0x62DD1DDFU, 0x15DA2D49U, 0x8CD37CF3U, 0xFBD44C65U,
    0x4DB26158U, 0x3AB551CEU, 0xA3BC0074U, 0xD4BB30E2U,
    0x4ADFA541U, 0x3DD895D7U, 0xA4D1C46DU, 0xD3D6F4FBU,
    0x4369E96AU, 0x346ED9FCU, 0xAD678846U, 0xDA60B8D0U,
    0x44042D73U, 0x33031DE5U, 0xAA0A4C5FU, 0xDD0D7CC9U,
    0x5005713CU, 0x270241AAU, 0xBE0B1010U, 0xC90C2086U,
    0x5768B525U, 0x206F85B3U, 0xB966D409U, 0xCE61E49FU,
    0x5EDEF90EU, 0x29D9C998U, 0xB0D09822U, 0xC7D7A8B4U,
    0x59B33D17U, 0x2EB40D81U, 0xB7BD5C3BU, 0xC0BA6CADU,
    0xEDB88320U, 0x9ABFB3B6U, 0x03B6E20CU, 0x74B1D29AU,
    0xEAD54739U, 0x9DD277AFU, 0x04DB2615U, 0x73DC1683U,
    0xE3630B12U, 0x94643B84U, 0x0D6D6A3EU, 0x7A6A5AA8U,
    0xE40ECF0BU, 0x9309FF9DU, 0x0A00AE27U, 0x7D079EB1U,
    0xF00F9344U, 0x8708A3D2U, 0x1E01F268U, 0x6906C2FEU,
    0xF762575DU, 0x806567CBU, 0x196C3671U, 0x6E6B06E7U,
    0xFED41B76U, 0x89D32BE0U, 0x10DA7A5AU, 0x67DD4ACCU,
    0xF9B9DF6FU, 0x8EBEEFF9U, 0x17B7BE43U, 0x60B08ED5U,
    0xD6D6A3E8U, 0xA1D1937EU, 0x38D8C2C4U, 0x4FDFF252U,
    0xD1BB67F1U, 0xA6BC5767U, 0x3FB506DDU, 0x48B2364BU,
    0xD80D2BDAU, 0xAF0A1B4CU, 0x36034AF6U, 0x41047A60U,
    0xDF60EFC3U, 0xA867DF55U, 0x316E8EEFU, 0x4669BE79U,
    0xCB61B38CU, 0xBC66831AU, 0x256FD2A0U, 0x5268E236U,
    0xCC0C7795U, 0xBB0B4703U, 0x220216B9U, 0x5505262FU,
    0xC5BA3BBEU, 0xB2BD0B28U, 0x2BB45A92U, 0x5CB36A04U,
    0xC2D7FFA7U, 0xB5D0CF31U, 0x2CD99E8BU, 0x5BDEAE1DU,
    0x9B64C2B0U, 0xEC63F226U, 0x756AA39CU, 0x026D930AU,
    0x9C0906A9U, 0xEB0E363FU, 0x72076785U, 0x05005713U,
    0x95BF4A82U, 0xE2B87A14U, 0x7BB12BAEU, 0x0CB61B38U,
    0x92D28E9BU, 0xE5D5BE0DU, 0x7CDCEFB7U, 0x0BDBDF21U,
    0x86D3D2D4U, 0xF1D4E242U, 0x68DDB3F8U, 0x1FDA836EU,
    0x81BE16CDU, 0xF6B9265BU, 0x6FB077E1U, 0x18B74777U,
    0x88085AE6U, 0xFF0F6A70U, 0x66063BCAU, 0x11010B5CU,
    0x8F659EFFU, 0xF862AE69U, 0x616BFFD3U, 0x166CCF45U,
    0xA00AE278U, 0xD70DD2EEU, 0x4E048354U, 0x3903B3C2U,
    0xA7672661U, 0xD06016F7U, 0x4969474DU, 0x3E6E77DBU,
    0xAED16A4AU, 0xD9D65ADCU, 0x40DF0B66U, 0x37D83BF0U,
    0xA9BCAE53U, 0xDEBB9EC5U, 0x47B2CF7FU, 0x30B5FFE9U,
    0xBDBDF21CU, 0xCABAC28AU, 0x53B39330U, 0x24B4A3A6U,
    0xBAD03605U, 0xCDD70693U, 0x54DE5729U, 0x23D967BFU,
    0xB3667A2EU, 0xC4614AB8U, 0x5D681B02U, 0x2A6F2B94U,
    0xB40BBE37U, 0xC30C8EA1U, 0x5A05DF1BU, 0x2D02EF8DU,
};
// clang-format on

namespace {

// A word of the buffer, read at a word-aligned address; the buffer is bytes to the compiler.
typedef UINT32 __attribute__((__may_alias__)) KESI_CRC_WORD_t;

inline UINT32 Crc32Byte(UINT32 Crc, UINT32 Byte)
{
    return _KesiCrc32Table[(Crc ^ Byte) & 0xFFU] ^ (Crc >> 8);
}

// The register after four byte steps whose data bytes are 0.
inline UINT32 Crc32Shift32(UINT32 Crc)
{
    Crc = _KesiCrc32Table[Crc & 0xFFU] ^ (Crc >> 8);
    Crc = _KesiCrc32Table[Crc & 0xFFU] ^ (Crc >> 8);
    Crc = _KesiCrc32Table[Crc & 0xFFU] ^ (Crc >> 8);
    Crc = _KesiCrc32Table[Crc & 0xFFU] ^ (Crc >> 8);
    return Crc;
}

// The four bytes of a little-endian word in address order: XOR the word in once, then one
// table step per byte (the byte-wise step with the byte already folded into the register).
inline UINT32 Crc32Word(UINT32 Crc, UINT32 Word)
{
    return Crc32Shift32(Crc ^ Word);
}

// The bytes up to the first word boundary one at a time, the words to the last boundary
// eight per step through `Word`, the bytes after it one at a time again.
template <typename WORD_STEP_f> inline UINT32 Crc32Run(const UINT8 *pByte, UINT32 Size, WORD_STEP_f Word)
{
    const UINT8 *pEnd = pByte + Size;
    UINT32 Crc = 0xFFFFFFFFU;
    while (pByte != pEnd && (reinterpret_cast<UINT32>(pByte) & 3U) != 0) {
        Crc = Crc32Byte(Crc, *pByte++);
    }
    const KESI_CRC_WORD_t *pWord = reinterpret_cast<const KESI_CRC_WORD_t *>(pByte);
    UINT32 Words = static_cast<UINT32>(pEnd - pByte) / 4;
    for (; Words >= 8; Words -= 8, pWord += 8) {
        const UINT32 W0 = pWord[0], W1 = pWord[1], W2 = pWord[2], W3 = pWord[3];
        const UINT32 W4 = pWord[4], W5 = pWord[5], W6 = pWord[6], W7 = pWord[7];
        Crc = Word(Crc, W0);
        Crc = Word(Crc, W1);
        Crc = Word(Crc, W2);
        Crc = Word(Crc, W3);
        Crc = Word(Crc, W4);
        Crc = Word(Crc, W5);
        Crc = Word(Crc, W6);
        Crc = Word(Crc, W7);
    }
    for (; Words != 0; Words--) {
        Crc = Word(Crc, *pWord++);
    }
    pByte = reinterpret_cast<const UINT8 *>(pWord);
    while (pByte != pEnd) {
        Crc = Crc32Byte(Crc, *pByte++);
    }
    return Crc ^ 0xFFFFFFFFU;
}

// The change of the register over one word is linear in the register XOR the word, so it is
// the XOR of the changes of three bit fields of that value: bits 0-9, 10-20 and 21-31. One
// table per field holds the change for every value of the field.
constexpr UINT32 kLowBits = 10;
constexpr UINT32 kMidShift = 10;
constexpr UINT32 kMidBits = 11;
constexpr UINT32 kTopShift = 21;
constexpr UINT32 kTopBits = 11;

typedef struct {
    UINT32 Low[1U << kLowBits];
    UINT32 Mid[1U << kMidBits];
    UINT32 Top[1U << kTopBits];
} KESI_CRC_WORD_TABLES_s;

static_assert(sizeof(KESI_CRC_WORD_TABLES_s) == 20480, "three word tables: 1024 + 2048 + 2048 entries");

// Entry i is the change for field value i placed at bit Shift: the XOR of the changes of
// its single bits, each taken through the stored table.
void Crc32FillTable(UINT32 *pTable, UINT32 Bits, UINT32 Shift)
{
    pTable[0] = 0;
    for (UINT32 Bit = 0; Bit < Bits; Bit++) {
        const UINT32 Half = 1U << Bit;
        const UINT32 Change = Crc32Shift32(Half << Shift);
        for (UINT32 i = 0; i < Half; i++) {
            pTable[Half + i] = pTable[i] ^ Change;
        }
    }
}

// Long buffers: building the tables costs about as much as 25 KiB through the byte table.
constexpr UINT32 kWordTablesMinSize = 32768;

// The tables live in this routine's frame (20 KiB): the image check calls it with a few KiB
// of the 32 KiB stack in use, and no zero-initialised data is left for them below the result
// record.
__attribute__((noinline)) UINT32 Crc32WithWordTables(const UINT8 *pByte, UINT32 Size)
{
    KESI_CRC_WORD_TABLES_s Tables;
    Crc32FillTable(Tables.Low, kLowBits, 0);
    Crc32FillTable(Tables.Mid, kMidBits, kMidShift);
    Crc32FillTable(Tables.Top, kTopBits, kTopShift);
    // Each table through its own base register: as offsets from the stack pointer the
    // look-ups would need an extra addition each.
    const UINT32 *pLow = Tables.Low;
    const UINT32 *pMid = Tables.Mid;
    const UINT32 *pTop = Tables.Top;
    __asm__("" : "+r"(pLow), "+r"(pMid), "+r"(pTop));
    return Crc32Run(pByte, Size, [pLow, pMid, pTop](UINT32 Crc, UINT32 Word) {
        const UINT32 X = Crc ^ Word;
        return pLow[X & ((1U << kLowBits) - 1U)] ^ pMid[(X >> kMidShift) & ((1U << kMidBits) - 1U)] ^
               pTop[X >> kTopShift];
    });
}

}  // namespace

extern "C" UINT32 KesiUtility_Crc32(const void *pBuf, UINT32 Size)
{
    if (Size == 0) {
        return 0;
    }
    const UINT8 *pByte = static_cast<const UINT8 *>(pBuf);
    if (Size >= kWordTablesMinSize) {
        return Crc32WithWordTables(pByte, Size);
    }
    return Crc32Run(pByte, Size, Crc32Word);
}
