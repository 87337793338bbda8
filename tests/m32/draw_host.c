/* draw_host.c - a host of another word size on a store that a 64-bit host shares: draws 1
 * argv[1] times, each under the lock, and fails if the total moved while it held the lock.
 * With argv[2] "hold": takes the lock, says "held" on its output, and holds it until its input
 * ends. Exit codes: 0 done, 2 no counter, 3 a member failed, 4 the total moved under the lock.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tucmanager/tucmanager_c.h>

int main(int argc, char** argv) {
    tuc_counter* counter = NULL;
    int count = argc > 1 ? atoi(argv[1]) : 0;
    int failure = 0;
    int i;
    if (tuc_counter_open(&counter) != TUCRET_OK) {
        char text[512];
        tuc_last_error(text, (int)sizeof text);
        fprintf(stderr, "draw_host: %s\n", text);
        return 2;
    }
    if (argc > 2 && strcmp(argv[2], "hold") == 0) {
        tuc_counter_lock(counter);
        printf("held\n");
        fflush(stdout);
        while (getchar() != EOF) {
        }
        tuc_counter_unlock(counter);
        tuc_counter_close(counter);
        return 0;
    }
    for (i = 0; i < count && failure == 0; ++i) {
        int before = 0, after = 0, start = 0, last = 0;
        tuc_counter_lock(counter);
        if (tuc_counter_cost(counter, &before, &start, &last) != TUCRET_OK ||
            tuc_counter_draw(counter, 1) != TUCRET_OK ||
            tuc_counter_cost(counter, &after, &start, &last) != TUCRET_OK) {
            failure = 3;
        } else if (after != before + 1) {
            failure = 4;
        }
        tuc_counter_unlock(counter);
    }
    tuc_counter_close(counter);
    return failure;
}
