/*
 * Writes a bash completion script and a roff manual page to the stream it is given. Both walk the
 * rows of CliConvertOptions(), so a new convert option reaches them without an edit here, while
 * the other commands come from a small table for the completion and from literal text for the
 * page. CliCompletion and CliManPage check the arguments first and return the exit status, 0 or 2;
 * the Print functions then write without any checks of their own. Nothing is kept between calls.
 */
#include "app/cli/docs.h"

#include <sstream>

#include "app/cli/convert_options.h"

namespace lumora {

namespace {

// The completion is registered under this name, so it has to match the command the user types. The
// prose, the examples and the .TH line of the manual page spell the name out themselves and don't
// follow a change here.
const char* const kProgram = "lumora-batch";

// The other commands and their options, for the completion.
struct TCommandWords {
  const char* Command;
  // Space-separated words: options for most commands, but the plain arguments for completion, help
  // and manpage. They are pasted between double quotes in the script, so they must hold no quote,
  // dollar sign or backtick.
  const char* Options;
};
// convert is left out because its options come from the rows. A command added here also needs its
// own text in PrintCliManPage, which does not read this table.
const TCommandWords kOtherCommands[] = {
    {"info", "--json --limit --help"},
    {"save", "--set --native --proc --list-fields --limit --help"},
    {"formats", "--json --help"},
    {"textmark",
     "--text --font --size --color --bold --italic --underline --angle --shadow --at --width --height "
     "--background --opacity --data --help"},
    {"completion", "bash"},
    {"manpage", ""},
    {"help", "info save formats convert textmark"},
};

// The choices of a row as completion words (each spelling one word).
std::string Words(const char* choices) {
  std::string words;
  // "none a|b" becomes "none a b", so both spellings are offered. A null pointer gives an empty
  // string.
  for (const char* c = choices; c && *c; ++c) words += *c == '|' ? ' ' : *c;
  return words;
}

// The match is exact: a file option with any other placeholder is treated as a free value and gets
// no file names. Null is turned into "" first, as std::string can't be built from it.
bool IsFileArg(const char* arg) {
  const std::string a = arg ? arg : "";
  return a == "FILE" || a == "FILE.ecv";
}

// Roff text: backslashes escaped, hyphens as minus signs, a leading dot or
// quote kept from being read as a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\')
      out += "\\e";
    else if (ch == '-')
      out += "\\-";
    else
      out += ch;
  }
  // This comes after the loop so that the backslash of \& is not itself escaped: ".nf" becomes
  // "\&.nf". Only the start of the string is looked at, so the text passed in should be a single
  // line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

const char* CliShardRule() {
  // Plain text without roff escapes, which the manual page adds through Roff. With 10 files, shard
  // 2/4 takes positions 2, 6 and 10; with 3 files and N = 8, shards 4 to 8 are empty.
  return "--shard K/N sorts the input list (the files named, listed and found in folders, each file once) by "
         "path, byte by byte, and converts the positions K, K+N, K+2N, ... of it (counting from 1). Every shard "
         "computes the same parts from the same input, on any machine, so N runs with K = 1..N convert every "
         "file exactly once, and their reports hold together the lines of one run. The outputs get the names "
         "one run over the whole list gives when no output name is wanted by two sources of different shards "
         "(the same base name into the same folder) or taken before the run. Where that happens the outcome "
         "depends on which shard writes first: with auto rename the later one takes NAME_1 (one run gives NAME_1 "
         "to the later file in list order), with --overwrite the later one replaces the earlier (one run would "
         "give it NAME_1). A shard whose part is empty ends with exit status 0.";
}

// ---------------------------------------------------------------- completion
void PrintCliBashCompletion(std::ostream& out) {
  std::string commands = "convert";
  for (const TCommandWords& c : kOtherCommands) commands += std::string(" ") + c.Command;
  std::string options = "--help";
  // Option names grouped by how their value is completed. Each group becomes one case pattern such
  // as "--a|--b".
  std::string fileArgs, dirArgs, valueArgs;
  std::ostringstream choices;
  for (const TCliOption& o : CliConvertOptions()) {
    options += std::string(" ") + o.Name;
    if (o.Short) options += std::string(" ") + o.Short;
    // A switch has no value, so it needs no arm on the previous word; what follows it completes as
    // usual.
    if (!o.Arg) continue;
    const std::string arg = o.Arg;
    // Choices are tested before the placeholder, so a row that has both offers its words. Each
    // such row gets an arm of its own, since the words differ from row to row.
    if (o.Choices && *o.Choices) {
      choices << "        " << o.Name << ") COMPREPLY=($(compgen -W \"" << Words(o.Choices) << "\" -- \"$cur\")); return ;;\n";
    } else if (IsFileArg(o.Arg)) {
      fileArgs += (fileArgs.empty() ? "" : "|") + std::string(o.Name);
    } else if (arg == "DIR") {
      dirArgs += (dirArgs.empty() ? "" : "|") + std::string(o.Name);
    } else {
      valueArgs += (valueArgs.empty() ? "" : "|") + std::string(o.Name);
    }
  }
  // The script takes the first word before the cursor that doesn't start with "-" as the command.
  // The word still being typed is excluded, so a half-written command name is completed from the
  // command list. The case on the previous word is left open here for the arms that follow.
  out << "# bash completion for " << kProgram << " (written by \"" << kProgram << " completion bash\")\n"
      << "_lumora_batch() {\n"
      << "    local cur prev cmd i\n"
      << "    COMPREPLY=()\n"
      << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      << "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      << "    cmd=\"\"\n"
      << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "        case \"${COMP_WORDS[i]}\" in\n"
      << "            -*) ;;\n"
      << "            *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n"
      << "        esac\n"
      << "    done\n"
      << "    if [[ -z \"$cmd\" ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"" << commands << " --help --version\" -- \"$cur\"))\n"
      << "        return\n"
      << "    fi\n"
      << "    case \"$cmd\" in\n"
      << "    convert)\n"
      << "        case \"$prev\" in\n"
      << choices.str();
  // An empty group is skipped because an arm without a pattern is a syntax error in bash.
  if (!fileArgs.empty()) out << "        " << fileArgs << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  if (!dirArgs.empty()) out << "        " << dirArgs << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  // Returning with COMPREPLY empty offers nothing; without this arm a number or free text would be
  // completed as a file name.
  if (!valueArgs.empty()) out << "        " << valueArgs << ") return ;;\n";
  out << "        esac\n"
      << "        if [[ \"$cur\" == -* ]]; then\n"
      << "            COMPREPLY=($(compgen -W \"" << options << "\" -- \"$cur\"))\n"
      << "        else\n"
      << "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "        fi\n"
      << "        ;;\n";
  for (const TCommandWords& c : kOtherCommands) {
    const std::string name = c.Command;
    out << "    " << name << ")\n";
    // These take fixed words, offered only directly after the command: "help" then Tab lists
    // commands, "help info" then Tab lists nothing. Other commands get options after "-" and file
    // names otherwise.
    if (name == "completion" || name == "help" || name == "manpage") {
      out << "        [[ \"$prev\" == \"" << name << "\" ]] && COMPREPLY=($(compgen -W \"" << c.Options
          << "\" -- \"$cur\"))\n";
    } else {
      out << "        if [[ \"$cur\" == -* ]]; then\n"
          << "            COMPREPLY=($(compgen -W \"" << c.Options << "\" -- \"$cur\"))\n"
          << "        else\n"
          << "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
          << "        fi\n";
    }
    out << "        ;;\n";
  }
  // The filenames option makes readline treat matches as paths, with a slash after a folder and
  // spaces quoted.
  out << "    esac\n"
      << "}\n"
      << "complete -o filenames -F _lumora_batch " << kProgram << "\n";
}

// ---------------------------------------------------------------- manual page
void PrintCliManPage(std::ostream& out) {
  // The literals are already roff, and only the prose goes through Roff; escaping a literal would
  // print its requests as text. A request must start its line, so each piece ends with a newline
  // or the next one begins with it.
  out << ".TH LUMORA\\-BATCH 1 \"\" \"" << kProgram << " " << LUMORA_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << kProgram << " \\- convert batches of images from the command line\n"
      << ".SH SYNOPSIS\n"
      << ".B " << kProgram << " convert\n[\\fIOPTIONS\\fR] \\fIFILE\\fR|\\fIFOLDER\\fR...\n.br\n"
      << ".B " << kProgram << " info\n[\\fB\\-\\-json\\fR] \\fIFILE\\fR...\n.br\n"
      << ".B " << kProgram << " save\n[\\fIOPTIONS\\fR] \\fIINPUT\\fR \\fIOUTPUT\\fR\n.br\n"
      << ".B " << kProgram << " formats\n[\\fB\\-\\-json\\fR]\n.br\n"
      << ".B " << kProgram << " textmark\n[\\fIOPTIONS\\fR]\n.br\n"
      << ".B " << kProgram << " completion bash\n"
      << ".SH DESCRIPTION\n"
      << Roff("The batch tool of Lumora, over the same engine as the window lumora. convert runs one batch: every "
              "file is read, transformed in a fixed order of steps (icon transparency, colour mode, format options, "
              "rotation, resizing, brightness, contrast, frame, watermark, alpha, resolution) and written into the "
              "destination folder under a name derived from its own. Each file is converted in a worker process, "
              "several at once; a file that crashes a decoding library fails with the reason and the run goes on.")
      << "\n.SH COMMANDS\n"
      << ".TP\n.B convert\n" << Roff("Convert files as one batch run (the options below).") << "\n"
      << ".TP\n.B info\n"
      << Roff("Show the format, size, depth, resolution and the format's own fields of each file; --json prints a "
              "JSON array.")
      << "\n.TP\n.B save\n"
      << Roff("Load one file, set I/O fields, apply processing operations and save it (format by extension).")
      << "\n.TP\n.B formats\n"
      << Roff("List the known formats and whether they can be read and written; --json prints a JSON array.")
      << "\n.TP\n.B textmark\n"
      << Roff("Make the text watermark convert --text-watermark lays (the files Wobj.w, Wpng.w, Wmsg.w of the "
              "data folder).")
      << "\n.TP\n.B completion bash\n" << Roff("Print the bash completion script.") << "\n"
      << ".PP\n" << Roff("Run lumora-batch COMMAND --help for the options of a command.") << "\n"
      << ".SH CONVERT OPTIONS\n"
      << Roff("The options of the job apply after the template, in the order given, so a later one wins; the "
              "settings-file keys they set are those of Convert.ini and the templates the window reads.")
      << "\n";
  // After .TP the next source line is the tag, so short name, long name and placeholder are
  // written without a break. The newline before the help starts the body.
  for (const TCliOption& o : CliConvertOptions()) {
    out << ".TP\n";
    if (o.Short) out << "\\fB" << Roff(o.Short) << "\\fR, ";
    out << "\\fB" << Roff(o.Name) << "\\fR";
    if (o.Arg) out << " \\fI" << Roff(o.Arg) << "\\fR";
    std::string help = o.Help;
    // Help is stored in lower case without a full stop, and both are supplied here: "write
    // progressive JPEG files" prints as "Write progressive JPEG files." Help must not be null,
    // unlike Short and Arg.
    if (!help.empty() && help[0] >= 'a' && help[0] <= 'z') help[0] = char(help[0] - 'a' + 'A');
    out << "\n" << Roff(help) << ".";
    if (o.Keys && *o.Keys) out << "\nKeys: " << Roff(o.Keys) << ".";
    // Switches, and values with neither Valid nor Choices, get no such line.
    if (o.Arg && ((o.Valid && *o.Valid) || (o.Choices && *o.Choices)))
      out << "\nValid: " << Roff(CliOptionValidText(o)) << ".";
    out << "\n";
  }
  // The help option is written by hand here, as in the completion. The examples stand between .nf
  // and .fi, which keeps each command on its own line instead of filling them into a paragraph.
  out << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the help of the command.\n"
      << ".SH SHARDS\n" << Roff(CliShardRule()) << "\n"
      << ".SH REPORT\n"
      << Roff("--report FILE (or - for standard output, the status lines then going to standard error) writes one "
              "JSON object per line and per source, in input order: source, output (null unless written), status "
              "(converted, failed or skipped), reason (null when converted), input_size and output_size in bytes, "
              "seconds.")
      << "\n.SH EXIT STATUS\n"
      << "0 every file was converted; 1 a file failed or was skipped, or nothing was converted; 2 a usage "
      << "error (the message names the option and its valid values).\n"
      << ".SH ENVIRONMENT\n"
      << ".TP\n.B XDG_CONFIG_HOME\n"
      << Roff("The data folder is $XDG_CONFIG_HOME/lumora/ (default ~/.config/lumora/): frame list, text "
              "watermark files.")
      << "\n.TP\n.B TMPDIR\n" << Roff("Where images too large for memory are kept while they are worked on.") << "\n"
      << ".SH EXAMPLES\n"
      << ".nf\n"
      << Roff("lumora-batch convert --to jpg --quality 85 --resize 50% --dest out photos/") << "\n"
      << Roff("lumora-batch convert --to png --resize 800x600 --mode fit --fill --dest out *.tif") << "\n"
      << Roff("find photos -name '*.jpg' -print0 | lumora-batch convert -0 --files-from - --to tif --quality lzw --dest out") << "\n"
      << Roff("lumora-batch convert -r --shard 2/8 --report shard2.jsonl --to jpg --dest /shared/out /shared/in") << "\n"
      << ".fi\n"
      << ".SH SEE ALSO\n"
      << ".BR lumora (1)\n";
}

int CliCompletion(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Exactly one argument is accepted; none, another shell or an extra word is a usage error. The
  // message goes to err and nothing to out, so a redirected script file never receives error text.
  if (args.size() == 1 && args[0] == "bash") {
    PrintCliBashCompletion(out);
    return 0;
  }
  err << "error: completion needs the shell: bash\n";
  return 2;
}

int CliManPage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "error: manpage takes no arguments\n";
    return 2;
  }
  PrintCliManPage(out);
  return 0;
}

}  // namespace lumora
