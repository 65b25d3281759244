/* A host written in C: the public header compiles as C and the exports link and answer. */
#include "krconfig.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    /* The getters called without a size rely on the header's buffer sizes. */
    char value[KR_VALUE_SIZE];
    char card[KR_CARD_SIZE];
    int failures = 0;

    /* The text is compared only after the call has returned KR_OK. */
    if (KR_GetDevConfigUDP("VERSION", value) != KR_OK || strcmp(value, "V1.00") != 0)
        ++failures;
    if (KR_OneCard("") != KR_OK || KR_GetCard(card) != KR_OK || card[0] != '\0')
        ++failures;
    if (KR_SetModifyConfigUDP("NAME", "x") != KR_OK || KR_ResetModifyConfigUDP() != KR_OK)
        ++failures;
    if (strcmp(KR_ResultName(KR_WRONG_PASSWORD), "password mismatch") != 0)
        ++failures;
    /* The same key and value that the setter accepted above must be reported here as an unknown
       key. */
    if (KR_GetLibraryVersion(value, sizeof value) != KR_OK || KR_IsSecretKey("PASS") != 1 ||
        KR_GetTypeFamilyName(48, card, sizeof card) != KR_OK ||
        KR_CheckModifyConfigUDP("NAME", "x") != KR_UNKNOWN_KEY)
        ++failures;
    /* The 5 is the number of if blocks above, each adding at most one failure; a new block must
       raise it. */
    printf("%d passed, %d failed\n", 5 - failures, failures);
    return failures != 0;
}
