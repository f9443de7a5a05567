/*
 * Reads MODEL and FREQUENCY commands into a map from name to definition text, which the find
 * methods then search. Read handles the block's frame and hands each definition to readDefinition,
 * which starts just after the command word and consumes the closing ';'. Other commands are
 * reported and skipped.
 */
#include "nclextra/modelsblock.h"

#include "nclextra/mytoken.h"

ModelsBlock::ModelsBlock() : NxsBlock() { NCL_BLOCKTYPE_ATTR_NAME = "MODELS"; }

ModelsBlock::~ModelsBlock() {}

NxsModel *ModelsBlock::findModel(const std::string &name) {
    auto it = find(name);
    return it == end() ? nullptr : &it->second;
}

NxsModel *ModelsBlock::findMixModel(const std::string &name) {
    NxsModel *model = findModel(name);
    // An unknown name and a plain definition both give null, so a caller that must tell them apart
    // needs findModel.
    if (model && (model->flag & NxsModel::PLAIN))
        return nullptr;
    return model;
}

void ModelsBlock::Read(NxsToken &token) {
    // the commands below meet the end of the file themselves
    token.SetEOFAllowed(true);
    token.GetNextToken();
    if (!token.Equals(";"))
        throw_nexus_error(token, "Expecting ';' after MODELS block name");
    for (;;) {
        token.GetNextToken();
        if (token.Equals("MODEL")) {
            readDefinition(token, false);
        } else if (token.Equals("FREQUENCY")) {
            readDefinition(token, true);
        } else if (token.Equals("END") || token.Equals("ENDBLOCK")) {
            token.GetNextToken();
            if (!token.Equals(";"))
                throw_nexus_error(token, "Expecting ';' to terminate the ENDBLOCK command, but found ");
            break;
        } else {
            SkippingCommand(token.GetToken());
            skip_command(token);
        }
    }
}

void ModelsBlock::readDefinition(NxsToken &token, bool frequency) {
    NxsModel model;
    model.flag = frequency ? NxsModel::FREQUENCY : 0;
    model.name = next_name_token(token, false);
    // Checked before anything is stored, because emplace would silently keep the older entry.
    if (find(model.name) != end())
        throw_nexus_error(token, "Duplicated model name " + model.name);
    token.GetNextToken();
    if (!token.Equals("="))
        throw_nexus_error(token, "Expecting '=' after model name");
    GetNextContiguousToken(token, ';');
    model.definition = token.GetToken();
    token.GetNextToken();
    if (!token.Equals(";"))
        throw_nexus_error(token, "Expecting ';' to terminate MODEL command");
    // GTR is plain, while GTR+G4 and MIX{JC,HKY} are not. The search for MIX is case-sensitive and
    // also matches inside a longer word.
    if (model.definition.find_first_of("+*") == std::string::npos && model.definition.find("MIX") == std::string::npos)
        model.flag |= NxsModel::PLAIN;
    emplace(model.name, model);
}
