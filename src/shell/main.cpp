// Program entry.
int quillok_main(int argc, char** argv);

int main(int argc, char** argv) {
    return quillok_main(argc, argv);
}
