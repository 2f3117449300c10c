/* A plain C consumer of libvardex-sub: subscribes to argv[1], prints argv[2] messages, then
 * unsubscribes, or with a third argument "exit" leaves the handle to the process exit. */
#include <vardex_sub.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char *argv[])
{
    if (argc != 3 && !(argc == 4 && strcmp(argv[3], "exit") == 0))
        return 2;
    void *handle = SecMsgSub((unsigned int)strtoul(argv[1], NULL, 10));
    if (handle == NULL)
        return 1;
    int wanted = atoi(argv[2]);
    char buffer[256];
    while (wanted > 0) {
        SecMsgReadFrom(handle, buffer, (int32_t)sizeof buffer);
        if (buffer[0] == '\0')
            continue;
        printf("read: %s\n", buffer);
        fflush(stdout);
        --wanted;
    }
    if (argc == 3)
        SecMsgUnSub(handle);
    return 0;
}
