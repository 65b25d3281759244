/* A Windows host linked with the import library (not LoadLibrary): the header's declarations,
 * __stdcall and dllimport, meet the DLL's export names through libkrconfig.dll.a. */
#include "krconfig.h"
#include <cjson/cJSON.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    char value[KR_VALUE_SIZE] = "";
    int passed = 0, failed = 0;
    if (KR_GetDevConfigUDP("VERSION", value) == KR_OK && strcmp(value, "V1.00") == 0)
        ++passed;
    else
        ++failed, printf("FAILED: KR_GetDevConfigUDP through the import library\n");
    if (strcmp(KR_ResultName(KR_WRONG_PASSWORD), "password mismatch") == 0)
        ++passed;
    else
        ++failed, printf("FAILED: KR_ResultName through the import library\n");
    cJSON *doc = cJSON_Parse("[1]");
    if (doc != NULL && cJSON_GetArraySize(doc) == 1)
        ++passed;
    else
        ++failed, printf("FAILED: cJSON through the import library\n");
    cJSON_Delete(doc);
    printf("%d passed, %d failed\n", passed, failed);
    return failed != 0;
}
