// Stands in for the program of an update bundle in the installation tests: an executable of this
// machine's architecture that appends its arguments to $FAKE_PROGRAM_RECORD and, with
// "--migrate-data", prints a data-check report whose status is $FAKE_PROGRAM_STATUS (default no-data).

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("FAKE_PROGRAM_RECORD")) {
        if (FILE* file = std::fopen(record, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, i == 1 ? "%s" : " %s", argv[i]);
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--migrate-data") == 0) {
            const char* status = std::getenv("FAKE_PROGRAM_STATUS");
            std::printf("data_dir=/data\nstatus=%s\nstorage=file\n", status ? status : "no-data");
            return 0;
        }
    }
    return 0;
}
