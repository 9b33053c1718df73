// PROVISIONAL: declarations of the connection table as the protocol uses
// them, until the connection table lands; replaced by the real header.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
typedef int (*comm_event_proc_t)(int id, int event, unsigned char *data, int length, void *user);
int comm_init(void);
int comm_shut(void);
int comm_connect(int *id, const char *conn_string, comm_event_proc_t proc, int buffer_size, int wait_timeout,
                 void *user);
int comm_disconnect(int id);
int comm_write(int id, const void *data, int count, int *written, int timeout);
int comm_hook_response(int id, int key0, void *b0, int c0, int key1, void *b1, int c1, int key2, void *b2, int c2);
int comm_wait_response(int id, int *l0, int *l1, int *l2, int timeout);
int comm_unhook_response(int id);
int comm_fill_rsp_buff(int id, int key, const void *data, int length);
int comm_signal_connected(int id);
int comm_wait_connected(int id, int timeout);
int comm_get_state(int id);
int comm_make_conn_string_serial(char *buffer, int port, int baud, int data_bits, int stop_bits, int parity, int flow);
int comm_make_conn_string_serial_path(char *buffer, const char *path, int baud, int data_bits, int stop_bits,
                                      int parity, int flow);
int comm_make_conn_string_net(char *buffer, const char *host, int port, int timeout);
#ifdef __cplusplus
}
#endif
