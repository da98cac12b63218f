/* A Modbus RTU server made with libmodbus, for testing the link against a
 * third-party peer. Usage: modbus_server DEVICE. It serves holding registers
 * 0..299 at address 1 (register r holds r * 3, register 253 holds 88), prints
 * "ready" once the device is open, and runs until killed. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    modbus_t *ctx = modbus_new_rtu(argv[1], 38400, 'N', 8, 2);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    /* libmodbus waits this long before it sends an exception reply; keep it
     * well inside the client's polling so the exception arrives in time. */
    modbus_set_response_timeout(ctx, 0, 20000);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 300, 0);
    if (!map) {
        fprintf(stderr, "modbus_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int r = 0; r < 300; ++r)
        map->tab_registers[r] = (uint16_t)(r * 3);
    map->tab_registers[253] = 88;
    printf("ready\n");
    fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc == -1 && errno != EMBBADCRC && errno != ETIMEDOUT && errno != EMBBADDATA)
            break; /* the device is gone */
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
