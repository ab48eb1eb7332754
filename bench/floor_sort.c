/* The floor: the least a copy job with vellorin-sort's safety can do, for
 * the benchmark to hold the job against. Not built into the program.
 *
 *   floor_sort [-j WORKERS] INPUT OUTPUT
 *
 * The input is listed first (every folder held open, no link followed);
 * then each worker takes the next file by an atomic counter and does only
 * this: the source opened from its held folder without following a link,
 * its stamp, one read for both the ID3v1 artist and the copy (files under
 * 256 KiB; larger ones in 256 KiB blocks), an unnamed O_TMPFILE copy made in
 * the artist folder (opened once a job, shared by the workers), the source's
 * stamp compared after the copy, and, for a batch of copies at a time, one
 * syncfs of the output's file system shared by the workers (a group
 * commit, as the job flushes) before each copy takes its name by a linkat
 * that never replaces. A name already taken is compared byte for byte and
 * left as it is. The artist's folder name: the field up to its first zero
 * byte, trailing spaces and dots left out, '/', '\\', ':' and '"' as '_'; a field of dots or
 * none: the output folder itself. Exit status 0 when every file was filed. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define BLOCK (256 * 1024)
#define MOST_IN_A_BATCH 128

struct source { int folder; char *name; };
struct copy { int file; int folder; char *name; };
struct artist { char name[64]; int folder; };

static struct source *sources;
static size_t source_count, source_room;
static int *held_folders;
static size_t held_count, held_room;
static int output_fd;
static atomic_size_t next_source;
static atomic_int failures;
static size_t batch_most;

static pthread_mutex_t artists_lock = PTHREAD_MUTEX_INITIALIZER;
static struct artist artists[4096];
static size_t artist_count;

/* The group commit: a flush begun after a worker asks covers its copies. */
static pthread_mutex_t flush_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t flush_done = PTHREAD_COND_INITIALIZER;
static uint64_t flushes_begun, flushes_finished;
static int flush_running;

static void *grow(void *items, size_t *room, size_t size)
{
    *room = *room ? *room * 2 : 1024;
    void *more = realloc(items, *room * size);
    if (!more) {
        perror("floor_sort");
        exit(2);
    }
    return more;
}

static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Every folder's entries in name order, as the job's scan takes them. */
static void list_folder(int folder)
{
    if (held_count == held_room)
        held_folders = grow(held_folders, &held_room, sizeof *held_folders);
    held_folders[held_count++] = folder;
    int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? fdopendir(listing) : NULL;
    if (!dir)
        return;
    char **names = NULL;
    size_t count = 0, room = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG)
            continue;
        if (count == room)
            names = grow(names, &room, sizeof *names);
        /* The kind first, so a folder is told from a file after the sort. */
        size_t length = strlen(entry->d_name);
        names[count] = malloc(length + 2);
        memcpy(names[count] + 1, entry->d_name, length + 1);
        names[count][0] = entry->d_type == DT_DIR ? 'd' : 'f';
        ++count;
    }
    closedir(dir);
    qsort(names, count, sizeof *names, by_name);
    for (size_t at = 0; at < count; ++at) {
        const char *name = names[at] + 1;
        if (names[at][0] == 'd') {
            int below = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0)
                list_folder(below);
        } else {
            if (source_count == source_room)
                sources = grow(sources, &source_room, sizeof *sources);
            sources[source_count].folder = folder;
            sources[source_count].name = strdup(name);
            ++source_count;
        }
        free(names[at]);
    }
    free(names);
}

static void artist_name(const char *bytes, size_t size, char *name)
{
    name[0] = '\0';
    if (size < 128 || memcmp(bytes + size - 128, "TAG", 3) != 0)
        return;
    const char *field = bytes + size - 128 + 33;
    size_t length = 0;
    while (length < 30 && field[length])
        ++length;
    size_t start = 0;
    while (length > start && (field[length - 1] == ' ' || field[length - 1] == '.'))
        --length;
    int dots = 1;
    for (size_t at = start; at < length; ++at) {
        char c = field[at];
        name[at - start] = (c == '/' || c == '\\' || c == ':' || c == '"') ? '_' : c;
        dots = dots && c == '.';
    }
    name[length - start] = '\0';
    if (dots)
        name[0] = '\0';
}

/* The artist folder, made and opened once a job. */
static int artist_folder(const char *name)
{
    if (!name[0])
        return output_fd;
    pthread_mutex_lock(&artists_lock);
    int folder = -1;
    for (size_t at = 0; at < artist_count && folder < 0; ++at)
        if (strcmp(artists[at].name, name) == 0)
            folder = artists[at].folder;
    if (folder < 0 && artist_count < sizeof artists / sizeof *artists) {
        mkdirat(output_fd, name, 0777);
        folder = openat(output_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            strcpy(artists[artist_count].name, name);
            artists[artist_count++].folder = folder;
        }
    }
    pthread_mutex_unlock(&artists_lock);
    return folder;
}

/* Through `file`, one of the copies: a folder held by O_PATH cannot flush. */
static void flush_output(int file)
{
    pthread_mutex_lock(&flush_lock);
    uint64_t wanted = flushes_begun + 1;
    while (flushes_finished < wanted) {
        if (flush_running) {
            pthread_cond_wait(&flush_done, &flush_lock);
            continue;
        }
        flush_running = 1;
        uint64_t mine = ++flushes_begun;
        pthread_mutex_unlock(&flush_lock);
        if (syncfs(file) != 0)
            atomic_fetch_add(&failures, 1);
        pthread_mutex_lock(&flush_lock);
        flush_running = 0;
        flushes_finished = mine;
        pthread_cond_broadcast(&flush_done);
    }
    pthread_mutex_unlock(&flush_lock);
}

static int same_bytes(int folder, const char *name, const char *bytes, size_t size, int source, char *spare)
{
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat there;
    int same = fstat(fd, &there) == 0 && (size_t)there.st_size == size;
    for (off_t at = 0; same && at < (off_t)size; at += BLOCK) {
        size_t piece = size - (size_t)at < BLOCK ? size - (size_t)at : BLOCK;
        const char *mine = source >= 0 ? spare + BLOCK : bytes + at;
        if (source >= 0)
            same = pread(source, spare + BLOCK, piece, at) == (ssize_t)piece;
        same = same && pread(fd, spare, piece, at) == (ssize_t)piece && memcmp(spare, mine, piece) == 0;
    }
    close(fd);
    return same;
}

static void name_batch(struct copy *batch, size_t *count, char *spare)
{
    if (*count == 0)
        return;
    flush_output(batch[0].file);
    char self[64];
    for (size_t at = 0; at < *count; ++at) {
        struct copy *c = &batch[at];
        snprintf(self, sizeof self, "/proc/self/fd/%d", c->file);
        if (linkat(AT_FDCWD, self, c->folder, c->name, AT_SYMLINK_FOLLOW) != 0) {
            /* Taken: compared with the copy, never replaced. */
            struct stat copy;
            if (errno == EEXIST && fstat(c->file, &copy) == 0) {
                if (!same_bytes(c->folder, c->name, NULL, (size_t)copy.st_size, c->file, spare))
                    atomic_fetch_add(&failures, 1);
            } else {
                atomic_fetch_add(&failures, 1);
            }
        }
        close(c->file);
    }
    *count = 0;
}

static int same_stamp(const struct stat *a, const struct stat *b)
{
    return a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec
        && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec && a->st_ctim.tv_sec == b->st_ctim.tv_sec
        && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec && a->st_ino == b->st_ino;
}

/* One file: false when it could not be copied whole. */
static int copy_one(const struct source *s, char *buffer, struct copy *batch, size_t *count)
{
    int fd = openat(s->folder, s->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat before, after;
    if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    size_t size = (size_t)before.st_size;
    char artist[64];
    ssize_t got = size < BLOCK ? read(fd, buffer, BLOCK) : -1;
    if (size < BLOCK) {
        if (got != (ssize_t)size) {
            close(fd);
            return 0;
        }
        artist_name(buffer, size, artist);
    } else {
        char tail[128];
        if (pread(fd, tail, sizeof tail, (off_t)size - 128) != 128) {
            close(fd);
            return 0;
        }
        artist_name(tail, sizeof tail, artist);
    }
    int folder = artist_folder(artist);
    int out = folder >= 0 ? openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
    int ok = out >= 0;
    if (ok && size < BLOCK) {
        ok = write(out, buffer, size) == (ssize_t)size;
    } else {
        for (off_t at = 0; ok && at < (off_t)size;) {
            ssize_t piece = pread(fd, buffer, BLOCK, at);
            ok = piece > 0 && write(out, buffer, (size_t)piece) == piece;
            at += piece;
        }
    }
    ok = ok && fstat(fd, &after) == 0 && same_stamp(&before, &after);
    close(fd);
    if (!ok) {
        if (out >= 0)
            close(out);
        return 0;
    }
    batch[*count].file = out;
    batch[*count].folder = folder;
    batch[*count].name = s->name;
    ++*count;
    return 1;
}

static void *worker(void *unused)
{
    (void)unused;
    char *buffer = aligned_alloc(4096, 2 * BLOCK);
    struct copy *batch = calloc(batch_most, sizeof *batch);
    size_t count = 0;
    for (;;) {
        size_t index = atomic_fetch_add(&next_source, 1);
        if (index >= source_count)
            break;
        if (!copy_one(&sources[index], buffer, batch, &count))
            atomic_fetch_add(&failures, 1);
        if (count >= batch_most)
            name_batch(batch, &count, buffer);
    }
    name_batch(batch, &count, buffer);
    free(batch);
    free(buffer);
    return NULL;
}

int main(int argc, char **argv)
{
    int workers = 1;
    int at = 1;
    if (argc > 2 && strcmp(argv[1], "-j") == 0) {
        workers = atoi(argv[2]);
        at = 3;
    }
    if (argc - at != 2 || workers < 1) {
        fprintf(stderr, "usage: floor_sort [-j WORKERS] INPUT OUTPUT\n");
        return 2;
    }
    /* As the job: open files raised toward the hard limit, and a worker's
     * batch a quarter of them shared out, at most 128 copies. */
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 65536) {
        limit.rlim_cur = limit.rlim_max < 65536 ? limit.rlim_max : 65536;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    size_t each = limit.rlim_cur > 256 ? (size_t)(limit.rlim_cur - 256) / 4 / (size_t)workers : 0;
    batch_most = each > MOST_IN_A_BATCH ? MOST_IN_A_BATCH : each < 1 ? 1 : each;

    int input = open(argv[at], O_PATH | O_DIRECTORY | O_CLOEXEC);
    mkdir(argv[at + 1], 0777);
    output_fd = open(argv[at + 1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (input < 0 || output_fd < 0) {
        perror("floor_sort");
        return 2;
    }
    list_folder(input);
    pthread_t threads[256];
    if (workers > 256)
        workers = 256;
    for (int i = 0; i < workers; ++i)
        pthread_create(&threads[i], NULL, worker, NULL);
    for (int i = 0; i < workers; ++i)
        pthread_join(threads[i], NULL);
    for (size_t i = 0; i < held_count; ++i)
        close(held_folders[i]);
    for (size_t i = 0; i < artist_count; ++i)
        close(artists[i].folder);
    printf("filed %zu failed %d\n", source_count - (size_t)failures, (int)failures);
    return failures ? 1 : 0;
}
